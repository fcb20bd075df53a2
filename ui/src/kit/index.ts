export { applyLanguage } from "./applyLanguage";
export { BinButton, type BinButtonProps } from "./BinButton";
export { Button, type ButtonProps, type ButtonVariant } from "./Button";
export { CentredLayout } from "./CentredLayout";
export { LanguageSwitch } from "./LanguageSwitch";
export { Logo } from "./Logo";
export { initialFocus, Modal, tabStops, type ModalProps } from "./Modal";
// The form rules (./schemas) are imported from their file by the screens that use them, which
// load on demand: through this index they would bring the rules' library into the main script.
export { clearError, isEmail, PASSWORD_MIN, type FieldErrors } from "./formErrors";
export { Alert, Badge, Card, ScrollRegion, StatusDot, TabPanel, Tabs, type AlertKind, type Message, type TabItem } from "./surfaces";
export { beginning, codeSaid, failed, fieldLines, said, useSay, type Said } from "./said";
export { exportedMessage, withUndrawn } from "./exported";
export { NewPasswordFields, useNewPassword, type NewPasswordFieldsProps } from "./NewPasswordFields";
export { TextArea, TextField } from "./TextField";
export type { Tone } from "./tones";
export { focusHeading, useViewFocus } from "./viewFocus";
export { keepFocus, useFocusKeeper } from "./focusKeeper";
export { forgetPress } from "./dialogOpener";
export { useRovingFocus } from "./roving";
export { useFocusInvalid } from "./focusInvalid";
export { useTellUnsaved, useUnsavedKeys } from "./unsaved";
export { lazyPart, PartLoading } from "./lazyPart";
export { LoadingLine } from "./LoadingLine";
export { askAfter, useLoad } from "./useLoad";
export { useVersionsToggle } from "./useVersionsToggle";
