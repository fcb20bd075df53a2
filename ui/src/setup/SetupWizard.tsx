// First run: language, the lawyer's profile, the password, then the recovery key, shown once.

import { ArchiveArrowUp, Copy, Printer } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type ProfileInput, type UnlockAnswer } from "../api";
import { RestoreDialog } from "../backup/restoreSlot";
import { isEnglish, type Language } from "../i18n";
import { Alert, applyLanguage, Button, CentredLayout, fieldErrors, NewPasswordFields, passwordSchema, profileSchema, TextField, type FieldErrors, failed, useSay, type Said, clearError, useFocusInvalid } from "../kit";
import { Checkbox } from "../lists";

export const SETUP_STEPS = 4;

export interface SetupWizardProps {
  /** Setup finished and the user confirmed that the recovery key is kept. */
  onDone: () => void;
  /** A backup was restored instead of setting up; `keptPath` is where any earlier data was kept. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
}

const emptyProfile: ProfileInput = { full_name: "", email: "", firm_name: "", bar_number: "" };

export function SetupWizard({ onDone, onRestored }: SetupWizardProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [step, setStep] = useState(0);
  const [profile, setProfile] = useState<ProfileInput>(emptyProfile);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [errors, setErrors] = useState<FieldErrors>({});
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Said | null>(null);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);
  const focusInvalid = useFocusInvalid();

  const goTo = (next: number) => {
    setErrors({});
    setFailure(null);
    setStep(next);
  };

  const chooseLanguage = async (language: Language) => {
    await applyLanguage(i18n, language);
    goTo(1);
  };

  const submitProfile = (event: FormEvent) => {
    event.preventDefault();
    const found = fieldErrors(profileSchema, profile);
    setErrors(found ?? {});
    if (found) focusInvalid(event.currentTarget);
    else goTo(2);
  };

  const submitPassword = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const found = fieldErrors(passwordSchema, { password, confirm });
    setErrors(found ?? {});
    if (found) {
      focusInvalid(event.currentTarget);
      return;
    }
    setBusy(true);
    setFailure(null);
    try {
      const answer = await appApi.setup(profile, password, isEnglish(i18n.language) ? "en" : "es");
      setPassword("");
      setConfirm("");
      setRecoveryKey(answer.recovery_key);
      goTo(3);
    } catch (error) {
      setFailure(failed(error));
    } finally {
      setBusy(false);
    }
  };

  const copyKey = async () => {
    if (recoveryKey === null) return;
    try {
      await navigator.clipboard.writeText(recoveryKey);
      setCopied(true);
    } catch {
      // the clipboard refused: the button keeps its label
    }
  };

  const finish = () => {
    setRecoveryKey(null);
    onDone();
  };

  const field = (name: keyof ProfileInput, label: string, extra: { type?: string; autoFocus?: boolean } = {}) => (
    <TextField
      name={name}
      label={t(label)}
      value={profile[name]}
      error={errors[name]}
      onChange={(event) => {
        const value = event.target.value;
        setProfile((current) => ({ ...current, [name]: value }));
        setErrors(clearError(name));
      }}
      {...extra}
    />
  );

  let body;
  if (step === 0) {
    body = (
      <div data-setup-step="language">
        <h1 className="text-2xl font-semibold text-brand-900">{t("setup.language.title")}</h1>
        <p className="mt-1 text-slate-600">{t("setup.language.subtitle")}</p>
        <div className="mt-6 grid grid-cols-2 gap-3">
          <Button variant="secondary" big onClick={() => void chooseLanguage("es")}>
            Español
          </Button>
          <Button variant="secondary" big onClick={() => void chooseLanguage("en")}>
            English
          </Button>
        </div>
        {RestoreDialog ? (
          <>
            <hr className="my-6 border-slate-200" />
            <Button variant="ghost" className="w-full" onClick={() => setRestoreOpen(true)}>
              <ArchiveArrowUp className="size-4" aria-hidden="true" />
              {t("backup.haveBackup")}
            </Button>
          </>
        ) : null}
      </div>
    );
  } else if (step === 1) {
    body = (
      <form noValidate onSubmit={submitProfile} data-setup-step="profile">
        <h1 className="text-2xl font-semibold text-brand-900">{t("setup.profile.title")}</h1>
        <p className="mt-1 text-slate-600">{t("setup.profile.subtitle")}</p>
        <div className="mt-6 space-y-4">
          {field("full_name", "fields.fullName", { autoFocus: true })}
          {field("email", "fields.email", { type: "email" })}
          {field("firm_name", "fields.firmName")}
          {field("bar_number", "fields.barNumber")}
        </div>
        <div className="mt-6 flex justify-between gap-3">
          <Button variant="ghost" onClick={() => goTo(0)}>
            {t("common.back")}
          </Button>
          <Button type="submit">{t("common.next")}</Button>
        </div>
      </form>
    );
  } else if (step === 2) {
    body = (
      <form noValidate onSubmit={(event) => void submitPassword(event)} data-setup-step="password">
        <h1 className="text-2xl font-semibold text-brand-900">{t("setup.password.title")}</h1>
        <p className="mt-1 text-slate-600">{t("setup.password.subtitle")}</p>
        <div className="mt-6 space-y-4">
          <NewPasswordFields
            label="fields.password"
            autoFocus
            password={password}
            confirm={confirm}
            errors={errors}
            onPasswordChange={(value) => {
              setPassword(value);
              setErrors(clearError("password"));
            }}
            onConfirmChange={(value) => {
              setConfirm(value);
              setErrors(clearError("confirm"));
            }}
          />
        </div>
        {failure ? (
          <div className="mt-4">
            <Alert kind="error">{say(failure)}</Alert>
          </div>
        ) : null}
        <div className="mt-6 flex justify-between gap-3">
          <Button variant="ghost" disabled={busy} onClick={() => goTo(1)}>
            {t("common.back")}
          </Button>
          <Button type="submit" busy={busy}>
            {busy ? t("setup.password.creating") : t("common.next")}
          </Button>
        </div>
      </form>
    );
  } else {
    body = (
      <div data-setup-step="recovery">
        <h1 className="text-2xl font-semibold text-brand-900">{t("setup.recovery.title")}</h1>
        <div className="mt-4">
          <Alert kind="info">{t("setup.recovery.subtitle")}</Alert>
        </div>
        <div className="print-area mt-6 rounded-xl border-2 border-dashed border-slate-300 p-6 text-center">
          <p className="text-sm text-slate-500">
            {"Pendrel — "}
            {t("fields.recoveryKey")}
            {" · "}
            {profile.full_name}
          </p>
          <p
            className="mt-3 font-mono text-xl font-semibold tracking-wide break-words text-brand-900 select-all"
            data-recovery-key=""
          >
            {recoveryKey}
          </p>
        </div>
        <div className="mt-4 flex flex-wrap justify-center gap-3">
          <Button variant="secondary" onClick={() => void copyKey()}>
            <Copy className="size-4" aria-hidden="true" />
            {copied ? t("setup.recovery.copied") : t("setup.recovery.copy")}
          </Button>
          <Button variant="secondary" onClick={() => window.print()}>
            <Printer className="size-4" aria-hidden="true" />
            {t("setup.recovery.print")}
          </Button>
        </div>
        <div className="mt-6">
          <Checkbox checked={confirmed} onChange={setConfirmed} testId="recovery-saved">
            {t("setup.recovery.confirm")}
          </Checkbox>
        </div>
        <Button big className="mt-4 w-full" disabled={!confirmed} onClick={finish}>
          {t("setup.recovery.finish")}
        </Button>
      </div>
    );
  }

  return (
    <CentredLayout wide={step === 3}>
      <p className="mb-4 text-sm font-medium text-slate-500" data-setup-progress="">
        {t("setup.stepOf", { current: step + 1, total: SETUP_STEPS })}
      </p>
      {body}
      {restoreOpen && RestoreDialog ? (
        <RestoreDialog
          hasData={false}
          onCancel={() => setRestoreOpen(false)}
          onRestored={(result, keptPath) => {
            setRestoreOpen(false);
            onRestored(result, keptPath);
          }}
          onLocked={onDone}
        />
      ) : null}
    </CentredLayout>
  );
}
