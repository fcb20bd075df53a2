// The opinion texts of a panel: which tab is chosen, and each text as loaded (once, or again
// after a failed load is retried).

import { useEffect, useRef, useState } from "react";
import type { OpinionText as ServiceOpinionText } from "../api";

/** One opinion text as a loader answers it (the members of the service's answer the panel reads). */
export type OpinionText = Pick<ServiceOpinionText, "id" | "kind" | "author" | "html">;

export interface OpinionRef {
  id: string;
  kind: string;
}

export type Loaded = { state: "loading" } | { state: "done"; text: OpinionText } | { state: "failed"; failure: unknown };

export function useOpinionTexts(refs: readonly OpinionRef[], load: (id: string) => Promise<OpinionText>) {
  const [chosen, setChosen] = useState(0);
  const [loaded, setLoaded] = useState<Record<string, Loaded>>({});
  // Asking again for a text whose load failed (a rate limit, a lost connection).
  const [attempt, setAttempt] = useState(0);
  const current = refs[Math.min(chosen, refs.length - 1)] as OpinionRef | undefined;
  const currentId = current?.id;
  const started = useRef(new Set<string>());

  useEffect(() => {
    if (currentId === undefined || started.current.has(currentId)) return;
    const current = currentId;
    started.current.add(current);
    setLoaded((all) => ({ ...all, [current]: { state: "loading" } }));
    load(current).then(
      (text) => setLoaded((all) => ({ ...all, [current]: { state: "done", text } })),
      (error: unknown) => {
        // A failed text may be asked for again.
        started.current.delete(current);
        setLoaded((all) => ({
          ...all,
          // Described when shown, in the language of that moment.
          [current]: { state: "failed", failure: error },
        }));
      },
    );
  }, [currentId, load, attempt]);

  return { current, loaded, choose: setChosen, retry: () => setAttempt((n) => n + 1) };
}
