// Where restoring a backup joins the start-up screens. The restore dialog belongs to the
// backup screens.

import type { ComponentType } from "react";
import type { UnlockAnswer } from "../../api";
import { RestoreDialog as BackupRestoreDialog } from "../../backup/RestoreDialog";

export interface RestoreDialogProps {
  /** The computer already holds data (the unlock screen, settings), or not (setup). */
  hasData: boolean;
  /** A cloud backup chosen in the cloud panel. */
  cloudId?: string;
  onCancel: () => void;
  /** After a restore: the answer of the unlock that follows it, and the kept folder's path. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
  /**
   * The data was replaced but opening it failed: the data is locked and the choice spent, so
   * the screens go to the unlock screen. Without it the dialog shows the failure.
   */
  onLocked?: () => void;
}

/** The restore dialog of the backup screens. */
export const RestoreDialog: ComponentType<RestoreDialogProps> | null = BackupRestoreDialog;
