// Where cloud sync joins the frame. Until the sync commands exist, the gate lets the frame
// straight through and no final sync is ever waited for; the cloud screens replace what is
// below (the gate and the closing dialog with their own components, the two functions with
// `cloudApi.syncBeforeClose` and `cloudApi.syncNow`) without touching the frame.

import { useEffect } from "react";
import type { SyncOutcome } from "../../api";

export interface SyncGateProps {
  /** Reports the outcome of the sync pass (possibly twice: once skipped, once finished). */
  onDone: (outcome: SyncOutcome) => void;
}

/** Shown alone while the first sync pass after an unlock runs. For now: sync is off. */
export function SyncGate({ onDone }: SyncGateProps) {
  useEffect(() => {
    onDone({ outcome: "off" });
  }, [onDone]);
  return null;
}

export interface SyncClosingDialogProps {
  /** The final sync has ended or the user chose not to wait: the window may go. */
  onClose: () => void;
}

/** Shown while the window waits for the final sync. For now there is never one to wait for. */
export function SyncClosingDialog({ onClose }: SyncClosingDialogProps) {
  useEffect(() => {
    onClose();
  }, [onClose]);
  return null;
}

/**
 * Starts the final sync pass before the window closes; answers true when the window must wait
 * for it. Never rejects: a failure counts as nothing to wait for.
 */
export async function finalSyncBeforeClose(): Promise<boolean> {
  return false;
}

/** Starts a sync pass in the background (after a work session was closed); nothing waits. */
export function syncInBackground(): void {}
