// Where restoring a backup joins the start-up screens. The restore dialog belongs to the
// backup screens; until it exists this slot is empty and the screens offer no restore button.

import type { ComponentType } from "react";
import type { UnlockAnswer } from "../../api";

export interface RestoreDialogProps {
  /** The computer already holds data (the unlock screen, settings), or not (setup). */
  hasData: boolean;
  /** A cloud backup chosen in the cloud panel. */
  cloudId?: string;
  onCancel: () => void;
  /** After a restore: the answer of the unlock that follows it, and the kept folder's path. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
}

/** The restore dialog, once the backup screens provide it. */
export const RestoreDialog: ComponentType<RestoreDialogProps> | null = null;
