// Where restoring a backup joins the start-up screens. The restore dialog belongs to the
// backup screens.

import type { ComponentType } from "react";
import { RestoreDialog as BackupRestoreDialog, type RestoreDialogProps } from "./RestoreDialog";

export type { RestoreDialogProps };

/** The restore dialog of the backup screens. */
export const RestoreDialog: ComponentType<RestoreDialogProps> | null = BackupRestoreDialog;
