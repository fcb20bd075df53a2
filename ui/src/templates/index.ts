export { defaultLabel, FieldDefaults, standardDefaultKeys } from "./FieldDefaults";
// The template editor itself loads with the document editor when a template is opened.
export type { TemplateDraft, TemplateEditorProps } from "./TemplateEditor";
export { customizeDraft, editDraft, newDraft, TemplatesManager } from "./TemplatesManager";
