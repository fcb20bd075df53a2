export { ActivityList, type ActivityListProps } from "./ActivityList";
export {
  HistoryTab,
  useHistoryLists,
  type HistoryLists,
  type HistoryLoaders,
  type HistoryTabProps,
} from "./HistoryTab";
export {
  IntegrityCheck,
  IntegrityCheckView,
  type IntegrityCheckProps,
  type IntegrityCheckViewProps,
} from "./IntegrityCheck";
export {
  activityLineTexts,
  caseLabel,
  caseLabelOrDeleted,
  eventLabel,
  integrityOutcome,
  type CaseRef,
  type EventEntry,
  type IntegrityResult,
  type LogCheck,
} from "./labels";
