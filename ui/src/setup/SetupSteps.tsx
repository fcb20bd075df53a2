// The four steps of the first run, each drawing what the wizard's state holds for it.

import { ArchiveArrowUp, Copy, Printer } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { ProfileInput } from "../api";
import { RestoreDialog } from "../backup/restoreSlot";
import { Alert, Button, NewPasswordFields, TextField, useSay } from "../kit";
import { Checkbox } from "../lists";
import type { SetupWizardState } from "./useSetupWizard";

function ProfileField({ w, name, label, ...extra }: { w: SetupWizardState; name: keyof ProfileInput; label: string; type?: string; autoFocus?: boolean }) {
  const { t } = useTranslation();
  return (
    <TextField
      name={name}
      label={t(label)}
      value={w.profile[name]}
      error={w.errors[name]}
      onChange={(event) => w.editProfile(name, event.target.value)}
      {...extra}
    />
  );
}

export function LanguageStep({ w, dataDir }: { w: SetupWizardState; dataDir: string }) {
  const { t } = useTranslation();
  return (
  <div data-setup-step="language">
    <h1 className="text-2xl font-semibold text-brand-900">{t("setup.language.title")}</h1>
    <p className="mt-1 text-slate-600">{t("setup.language.subtitle")}</p>
    <p className="mt-3 text-sm break-words text-slate-600" data-setup-folder="">
      {t("setup.language.folder", { folder: dataDir })}
    </p>
    <div className="mt-6 grid grid-cols-2 gap-3">
      <Button variant="secondary" big onClick={() => void w.chooseLanguage("es")}>
        Español
      </Button>
      <Button variant="secondary" big onClick={() => void w.chooseLanguage("en")}>
        English
      </Button>
    </div>
    {RestoreDialog ? (
      <>
        <hr className="my-6 border-slate-200" />
        <Button variant="ghost" className="w-full" onClick={() => w.setRestoreOpen(true)}>
          <ArchiveArrowUp className="size-4" aria-hidden="true" />
          {t("backup.haveBackup")}
        </Button>
      </>
    ) : null}
  </div>
  );
}

export function ProfileStep({ w }: { w: SetupWizardState }) {
  const { t } = useTranslation();
  return (
  <form noValidate onSubmit={w.submitProfile} data-setup-step="profile">
    <h1 className="text-2xl font-semibold text-brand-900">{t("setup.profile.title")}</h1>
    <p className="mt-1 text-slate-600">{t("setup.profile.subtitle")}</p>
    <div className="mt-6 space-y-4">
      <ProfileField w={w} name="full_name" label="fields.fullName" autoFocus />
      <ProfileField w={w} name="email" label="fields.email" type="email" />
      <ProfileField w={w} name="firm_name" label="fields.firmName" />
      <ProfileField w={w} name="bar_number" label="fields.barNumber" />
    </div>
    <div className="mt-6 flex justify-between gap-3">
      <Button variant="ghost" onClick={() => w.goTo(0)}>
        {t("common.back")}
      </Button>
      <Button type="submit">{t("common.next")}</Button>
    </div>
  </form>
  );
}

export function PasswordStep({ w }: { w: SetupWizardState }) {
  const { t } = useTranslation();
  const say = useSay();
  return (
  <form noValidate onSubmit={(event) => void w.submitPassword(event)} data-setup-step="password">
    <h1 className="text-2xl font-semibold text-brand-900">{t("setup.password.title")}</h1>
    <p className="mt-1 text-slate-600">{t("setup.password.subtitle")}</p>
    <div className="mt-6 space-y-4">
      <NewPasswordFields
        label="fields.password"
        autoFocus
        password={w.password}
        confirm={w.confirm}
        errors={w.errors}
        onPasswordChange={w.typePassword}
        onConfirmChange={w.typeConfirm}
      />
    </div>
    {w.failure ? (
      <div className="mt-4">
        <Alert kind="error">{say(w.failure)}</Alert>
      </div>
    ) : null}
    <div className="mt-6 flex justify-between gap-3">
      <Button variant="ghost" disabled={w.busy} onClick={() => w.goTo(1)}>
        {t("common.back")}
      </Button>
      <Button type="submit" busy={w.busy}>
        {w.busy ? t("setup.password.creating") : t("common.next")}
      </Button>
    </div>
  </form>
  );
}

export function RecoveryStep({ w }: { w: SetupWizardState }) {
  const { t } = useTranslation();
  return (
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
        {w.profile.full_name}
      </p>
      <p
        className="mt-3 font-mono text-xl font-semibold tracking-wide break-words text-brand-900 select-all"
        data-recovery-key=""
      >
        {w.recoveryKey}
      </p>
    </div>
    <div className="mt-4 flex flex-wrap justify-center gap-3">
      <Button variant="secondary" onClick={() => void w.copyKey()}>
        <Copy className="size-4" aria-hidden="true" />
        {w.copied ? t("setup.recovery.copied") : t("setup.recovery.copy")}
      </Button>
      <Button variant="secondary" onClick={() => window.print()}>
        <Printer className="size-4" aria-hidden="true" />
        {t("setup.recovery.print")}
      </Button>
    </div>
    <div className="mt-6">
      <Checkbox checked={w.confirmed} onChange={w.setConfirmed} testId="recovery-saved">
        {t("setup.recovery.confirm")}
      </Checkbox>
    </div>
    <Button big className="mt-4 w-full" disabled={!w.confirmed} onClick={w.finish}>
      {t("setup.recovery.finish")}
    </Button>
  </div>
  );
}
