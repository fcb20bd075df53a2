export { Checkbox, type CheckboxProps } from "./Checkbox";
export { DropdownPicker, type DropdownPickerProps } from "./DropdownPicker";
export { FilterGroup, FilterOption, ListToolbar, type ListToolbarProps, type SortChoice } from "./ListToolbar";
export { InlineQuestion, type InlineQuestionProps } from "./InlineQuestion";
export { useInlineQuestion, type InlineQuestionKeys } from "./useInlineQuestion";
export { foldText, inPeriod, listPeriods, matchesQuery, sortByKey, type ListPeriod } from "./listFunctions";
export { placePopover, Popover, type PopoverProps } from "./Popover";
export { RowDelete, type RowDeleteProps } from "./RowDelete";
export { SettingsSection, type SettingsSectionProps } from "./SettingsSection";
