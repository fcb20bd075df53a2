export { AmountEditDialog, type AmountEditDialogProps } from "./AmountEditDialog";
export {
  centsText,
  changeEntries,
  linePrice,
  minuteStep,
  minutesOfText,
  splitBilledMinutes,
  totalsByCurrency,
  type ChangeEntry,
} from "./billing";
export { ChangeLog, type ChangeLogProps } from "./ChangeLog";
export { CloseSessionDialog, type CloseSessionDialogProps } from "./CloseSessionDialog";
export { incrementChoices, RatesEditor } from "./RatesEditor";
export { SessionEditDialog, type SessionEditDialogProps } from "./SessionEditDialog";
export { sessionsTable, SessionsSection, type SessionsSectionProps } from "./SessionsTable";
export type * from "./types";
