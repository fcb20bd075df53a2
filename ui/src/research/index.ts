export { courtDisplayName, formatFiledDate, opinionCitation, savedCitationText } from "./citation";
export {
  OpinionTextPanel,
  QUOTE_LIMIT,
  type OpinionRef,
  type OpinionText,
  type OpinionTextPanelProps,
} from "./OpinionTextPanel";
export { QuoteCard, type QuoteCardProps } from "./QuoteCard";
export { ResearchTab, type ResearchSaveTarget, type ResearchTabProps } from "./ResearchTab";
export { SavedHitLinks, type SavedHitLinksProps } from "./SavedHitLinks";
export { ItemMeta, SavedResearchItem, type SavedResearchItemProps } from "./SavedResearchItem";
export { SavedResearchList, type SavedResearchListProps } from "./SavedResearchList";
export type * from "./types";
export { CasePickerDialog, SaveTargetButton, type Place } from "./SaveTargetButton";
export { CourtListenerTokenForm, UsageMeter } from "./TokenForm";
export { DocketView } from "./DocketView";
export { OpinionView } from "./OpinionView";
export { ResearchSearch, type ResearchSearchProps } from "./ResearchSearch";
