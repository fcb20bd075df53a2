// The backup a restore dialog holds: chosen (checked whole by the backend, kept there under a
// token), then spent by a restore or given up. A dialog that goes without restoring it gives it
// up, so that the backend forgets it and removes a copy fetched from the cloud for it at once;
// so does an answer that arrives after the dialog went.

import { useCallback, useEffect, useRef, useState } from "react";
import { backupsApi, type ChosenBackup } from "../api";

/** Stops a check or restore that runs and forgets the choice of `token` (null: only stops). */
export function giveUp(token: number | null) {
  backupsApi.giveUp(token).catch(() => {});
}

export function useHeldChoice() {
  const [chosen, setChosen] = useState<ChosenBackup | null>(null);
  // The token held and not yet spent.
  const held = useRef<number | null>(null);
  // A dialog closed while a call runs ignores the call's answer.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      if (held.current !== null) giveUp(held.current);
      held.current = null;
    };
  }, []);

  /** Holds a chosen backup; one that arrives after the dialog went is given up at once. */
  const hold = useCallback((answer: ChosenBackup) => {
    if (!open.current) {
      giveUp(answer.token);
      return;
    }
    held.current = answer.token;
    setChosen(answer);
  }, []);

  /** The restore consumed the choice: nothing is left to give up. */
  const spend = useCallback(() => {
    held.current = null;
  }, []);

  return { chosen, hold, spend, open };
}
