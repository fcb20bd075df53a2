export { builtinBody, builtinCustomFields, builtinTemplates, categoryChoices, templateCategories } from "./builtinTemplates";
export type { BuiltinTemplate, TemplateCategory } from "./builtinTemplates";
export { CategorySelect, useCategoryLabel } from "./CategorySelect";
export { DocumentEditor, type DocumentEditorProps } from "./DocumentEditor";
export { DocumentsTab, type DocumentsTabProps } from "./DocumentsTab";
export * from "./editor";
export { composedTitle, cutCodePoints, exportFileName } from "./exportName";
export * from "./fields";
export { parseTemplateMarkup } from "./markup";
