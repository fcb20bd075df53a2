import { useState, type Dispatch, type SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import { clearError, type FieldErrors } from "./formErrors";
import { TextField } from "./TextField";

export interface NewPasswordFieldsProps {
  password: string;
  confirm: string;
  /** The errors of `passwordSchema`: `password` and `confirm`. */
  errors: FieldErrors;
  onPasswordChange: (value: string) => void;
  onConfirmChange: (value: string) => void;
  /** Message key of the first field's label. */
  label?: "fields.password" | "fields.newPassword";
  /** Input name of the first field. */
  name?: string;
  /** Prefix of the two inputs' ids, when the form needs fixed ids. */
  idPrefix?: string;
  autoFocus?: boolean;
}

/**
 * The new password typed twice, for a form whose errors are `errors`: `fields` wires the two
 * inputs of NewPasswordFields (typing in one clears its error), `empty` clears both.
 */
export function useNewPassword(setErrors: Dispatch<SetStateAction<FieldErrors>>) {
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  return {
    password,
    confirm,
    empty: () => {
      setPassword("");
      setConfirm("");
    },
    fields: {
      password,
      confirm,
      onPasswordChange: (value: string) => {
        setPassword(value);
        setErrors(clearError("password"));
      },
      onConfirmChange: (value: string) => {
        setConfirm(value);
        setErrors(clearError("confirm"));
      },
    },
  };
}

/** A new password and its confirmation, as setup, recovery and the password change ask for them. */
export function NewPasswordFields({
  password,
  confirm,
  errors,
  onPasswordChange,
  onConfirmChange,
  label = "fields.newPassword",
  name = "password",
  idPrefix,
  autoFocus,
}: NewPasswordFieldsProps) {
  const { t } = useTranslation();
  return (
    <>
      <TextField
        id={idPrefix ? `${idPrefix}-new` : undefined}
        name={name}
        type="password"
        autoComplete="new-password"
        autoFocus={autoFocus}
        label={t(label)}
        value={password}
        error={errors.password}
        onChange={(event) => onPasswordChange(event.target.value)}
      />
      <TextField
        id={idPrefix ? `${idPrefix}-confirm` : undefined}
        name="confirm"
        type="password"
        autoComplete="new-password"
        label={t("fields.confirmPassword")}
        value={confirm}
        error={errors.confirm}
        errorAlert
        onChange={(event) => onConfirmChange(event.target.value)}
      />
    </>
  );
}
