// Loading what a screen shows from the backend when its inputs change. The answer of a load is
// handed on only while the inputs it was asked for are still the ones shown: an answer (or a
// failure) that arrives after they changed, or after the screen left, is dropped, so a slow
// answer never overwrites a newer one.

import { useEffect, type DependencyList } from "react";

/**
 * Runs `load` after the first render and again whenever `deps` change, and hands its answer to
 * `onAnswer` or its failure to `onFailure` (without one, a failure is left unshown: the screen
 * keeps what it had). `load` runs inside the effect, so it may reset what the screen shows
 * first; it answers null to load nothing for these inputs.
 */
export function useLoad<T>(
  load: () => Promise<T> | null,
  onAnswer: (answer: T) => void,
  onFailure: ((failure: unknown) => void) | null,
  deps: DependencyList,
): void {
  useEffect(() => {
    const pending = load();
    if (pending === null) return;
    let current = true;
    pending.then(
      (answer) => {
        if (current) onAnswer(answer);
      },
      (failure: unknown) => {
        if (current) onFailure?.(failure);
      },
    );
    return () => {
      current = false;
    };
    // The inputs are the caller's `deps`: the functions are read afresh with each change of them.
  }, deps);
}
