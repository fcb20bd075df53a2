export { emptyDocument } from "./body";
export { DocumentPaper } from "./DocumentPaper";
export { EditorToolbar, ToolbarButton, type EditorToolbarProps, type ToolbarButtonProps } from "./EditorToolbar";
export {
  collectFields,
  customFieldKey,
  editorExtensions,
  fieldFace,
  isFilled,
  PlaceholderNode,
  setFieldValue,
  type FieldEntry,
} from "./extensions";
export { FieldsPanel, type FieldsPanelProps } from "./FieldsPanel";
export { compactJson, editorJson, readableBody, useFieldEditor, type FieldEditorOptions } from "./useFieldEditor";
