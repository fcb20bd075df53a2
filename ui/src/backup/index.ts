export { BackupSection } from "./BackupSection";
export { RestoreDialog } from "./RestoreDialog";
