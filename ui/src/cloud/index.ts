export { BackupLight, BackupStatusBadge } from "./BackupLight";
export { CloudBackupPicker, type CloudBackupPickerProps } from "./CloudBackupPicker";
export { CloudPanel, type CloudPanelProps } from "./CloudPanel";
export { CloudProgress } from "./CloudProgress";
export { FRESH_HOURS, lightLabel, lightState, transferPercent, type LightKey, type LightState } from "./lightState";
export { CLOSING_BOUND_MS, SyncClosingDialog, type SyncClosingDialogProps } from "./SyncClosingDialog";
export { syncFailedText, syncReasonSaid, syncReasonText } from "./failureWords";
export { GATE_DELAY_MS, SyncGate, type SyncGateProps } from "./SyncGate";
export { useCloudState } from "./useCloudState";
