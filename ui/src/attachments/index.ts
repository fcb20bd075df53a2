export { AttachmentsTab, searchDelayMs, type AttachmentsTabProps } from "./AttachmentsTab";
export { AttachmentViewer, type AttachmentViewerProps } from "./AttachmentViewer";
export { DocumentPreview, FilePreview, PreviewParagraph, TablePreview } from "./FilePreview";
export { DuplicateNamesDialog, useAttachFiles, type AttachFiles, type DuplicateChoice } from "./useAttachFiles";
