import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi } from "../api";
import { Alert, Button, TextField, type FieldErrors, type Message, failed, said, useSay, useFocusInvalid, clearError, NewPasswordFields, useNewPassword } from "../kit";
import { fieldErrors, passwordSchema } from "../kit/schemas";
import { noTextsShown, useUnsavedWork } from "../frame/heldWork";

/** Changes the password: the current one, then the new one twice. */
export function ChangePasswordForm() {
  const { t } = useTranslation();
  const say = useSay();
  const [current, setCurrent] = useState("");
  const [errors, setErrors] = useState<FieldErrors>({});
  const { password, confirm, empty, fields } = useNewPassword(setErrors);
  const [message, setMessage] = useState<Message | null>(null);
  const focusInvalid = useFocusInvalid();
  // A change begun and not made: every way out of the screen asks first. Passwords are shown on
  // no screen.
  useUnsavedWork(current !== "" || password !== "" || confirm !== "", { typed: noTextsShown });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const found: FieldErrors = { ...fieldErrors(passwordSchema, { password, confirm }) };
    if (current === "") found.current = "validation.required";
    setErrors(found);
    if (Object.keys(found).length > 0) {
      focusInvalid(event.currentTarget);
      return;
    }
    try {
      await appApi.changePassword(current, password);
      setCurrent("");
      empty();
      setMessage({ kind: "success", text: said("settings.passwordChanged") });
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  return (
    <form noValidate onSubmit={(event) => void submit(event)} data-settings-form="password">
      <div className="grid gap-4 md:grid-cols-3">
        <TextField
          id="password-current"
          name="current"
          type="password"
          autoComplete="current-password"
          label={t("fields.currentPassword")}
          value={current}
          error={errors.current}
          onChange={(event) => {
            setCurrent(event.target.value);
            setErrors(clearError("current"));
          }}
        />
        <NewPasswordFields
          idPrefix="password"
          name="new"
          {...fields}
          errors={errors}
        />
      </div>
      <div className="mt-4 flex flex-wrap items-center gap-3">
        <Button type="submit" disabled={current === ""}>
          {t("settings.changePassword")}
        </Button>
        {message ? <Alert kind={message.kind}>{say(message.text)}</Alert> : null}
      </div>
    </form>
  );
}
