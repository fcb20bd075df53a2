// Where cloud sync joins the frame: the gate after an unlock, the dialog that waits for the
// final sync of a closing window, and the two calls the frame makes around closing.

import { cloudApi, type SyncOutcome } from "../../api";

export { SyncClosingDialog, SyncGate, type SyncClosingDialogProps, type SyncGateProps } from "../../cloud";

/**
 * Starts the final sync pass before the window closes; answers true when the window must wait
 * for it. Never rejects: a failure counts as nothing to wait for.
 */
export async function finalSyncBeforeClose(): Promise<boolean> {
  try {
    return (await cloudApi.syncBeforeClose()) === true;
  } catch {
    return false;
  }
}

/**
 * Starts a sync pass in the background (after a work session was closed); nothing waits. Its
 * answer goes to `onOutcome` when it comes; a call that fails is no pass at all.
 */
export function syncInBackground(onOutcome: (outcome: SyncOutcome) => void): void {
  cloudApi.syncNow().then(onOutcome, () => {});
}
