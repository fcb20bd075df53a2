export { defaultLabel, FieldDefaults, standardDefaultKeys } from "./FieldDefaults";
export { TemplateEditor, type TemplateDraft, type TemplateEditorProps } from "./TemplateEditor";
export { customizeDraft, editDraft, newDraft, TemplatesManager } from "./TemplatesManager";
