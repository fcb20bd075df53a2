export { ArchivePhoto, ArchivePhotoEditor, type ArchivePhotoEditorProps, type ArchivePhotoProps } from "./ArchivePhoto";
export {
  ArchiveView,
  filesDroppedEvent,
  type ArchiveTab,
  type ArchiveViewProps,
  type ArchiveViewSlots,
  type AttachmentImportFlow,
  type OpenArchiveSession,
} from "./ArchiveView";
export { BulkDeleteDialog, type BulkDeleteDialogProps } from "./BulkDeleteDialog";
export { CaseDialog, type CaseDialogProps } from "./CaseDialog";
export {
  caseFilterLabel,
  caseLabel,
  caseLabelOrDeleted,
  saveTarget,
  saveTargetLabel,
  type CaseName,
  type SaveContext,
  type SaveTarget,
} from "./caseLabels";
export { CasesBar, type CasesBarProps } from "./CasesBar";
export { CaseStatusBadge, caseStatuses, caseStatusStyles } from "./CaseStatusBadge";
export { CaseStatusTable, type CaseStatusTableProps } from "./CaseStatusTable";
export { ClientSearchBox, type ClientSearchBoxProps } from "./ClientSearchBox";
export { formatCalendarDate } from "./dates";
export { DetailsFields, ENTITY_DETAIL_KEYS, PERSON_DETAIL_KEYS, type DetailsFieldsProps } from "./DetailsFields";
export { DetailsTab, type DetailsTabProps } from "./DetailsTab";
export { HomeScreen, type HomeScreenProps } from "./HomeScreen";
export {
  MoveCopyMenu,
  moveCopyTargets,
  moveOrCopyItem,
  type ListedItemActions,
  type MoveCopyCalls,
  type MoveCopyMenuProps,
  type MoveCopyTarget,
} from "./MoveCopyMenu";
export { NewArchiveDialog, type NewArchiveDialogProps } from "./NewArchiveDialog";
export { NoteCard, type NoteCardProps } from "./NoteCard";
export { NotesTab, type NotesTabProps } from "./NotesTab";
export { makePhotoThumbnail } from "./photoThumbnail";
export type * from "./types";
