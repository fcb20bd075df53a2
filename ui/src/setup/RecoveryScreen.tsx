// Opening the data with the recovery key and choosing a new password.

import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type UnlockAnswer } from "../api";
import { Alert, Button, CentredLayout, TextField, type FieldErrors, failed, useSay, type Said, clearError, useFocusInvalid, NewPasswordFields, useNewPassword } from "../kit";
import { fieldErrors, passwordSchema } from "../kit/schemas";

export interface RecoveryScreenProps {
  /** The data is open with the new password; the answer carries what the opening migrated. */
  onRecovered: (result: UnlockAnswer) => void;
  /** Back to the password screen. */
  onBack: () => void;
}

export const RECOVERY_KEY_PLACEHOLDER = "XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX";

export function RecoveryScreen({ onRecovered, onBack }: RecoveryScreenProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [key, setKey] = useState("");
  const [errors, setErrors] = useState<FieldErrors>({});
  const { password, confirm, fields } = useNewPassword(setErrors);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Said | null>(null);
  const focusInvalid = useFocusInvalid();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const found: FieldErrors = { ...fieldErrors(passwordSchema, { password, confirm }) };
    if (key.trim() === "") found.key = "validation.required";
    setErrors(found);
    if (Object.keys(found).length > 0) {
      focusInvalid(event.currentTarget);
      return;
    }
    setBusy(true);
    setFailure(null);
    try {
      // The key goes as typed: the backend accepts it in any case, with or without hyphens.
      const answer = await appApi.recover(key, password);
      onRecovered(answer);
    } catch (error) {
      setFailure(failed(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <CentredLayout>
      <form noValidate onSubmit={(event) => void submit(event)} data-stage="recovering">
        <h1 className="text-2xl font-semibold text-brand-900">{t("recover.title")}</h1>
        <p className="mt-1 text-slate-600">{t("recover.subtitle")}</p>
        <div className="mt-6 space-y-4">
          <TextField
            name="key"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            // The whole key of 39 characters shows at once, in a letter size that fits the card.
            className="font-mono text-sm tracking-tight"
            size={RECOVERY_KEY_PLACEHOLDER.length}
            placeholder={RECOVERY_KEY_PLACEHOLDER}
            label={t("fields.recoveryKey")}
            value={key}
            error={errors.key}
            onChange={(event) => {
              setKey(event.target.value);
              setErrors(clearError("key"));
            }}
          />
          <NewPasswordFields
            {...fields}
            errors={errors}
          />
        </div>
        {failure ? (
          <div className="mt-4">
            <Alert kind="error">{say(failure)}</Alert>
          </div>
        ) : null}
        <div className="mt-6 flex justify-between gap-3">
          <Button variant="ghost" onClick={onBack}>
            {t("common.back")}
          </Button>
          <Button type="submit" busy={busy}>
            {t("recover.submit")}
          </Button>
        </div>
      </form>
    </CentredLayout>
  );
}
