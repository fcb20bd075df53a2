// The password screen of a locked installation.

import { ArchiveArrowUp } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type UnlockAnswer } from "../api";
import { RestoreDialog } from "../backup/restoreSlot";
import { Alert, Button, CentredLayout, TextField, failed, useSay, type Said } from "../kit";

export interface UnlockScreenProps {
  /** The data is open; the answer carries what the opening migrated. */
  onUnlocked: (result: UnlockAnswer) => void;
  /** A backup was restored and opened; `keptPath` is where the replaced data was kept. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
  /** The user forgot the password: show the recovery screen. */
  onForgot: () => void;
}

export function UnlockScreen({ onUnlocked, onRestored, onForgot }: UnlockScreenProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Said | null>(null);
  const [restoreOpen, setRestoreOpen] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || password === "") return;
    setBusy(true);
    setFailure(null);
    try {
      const answer = await appApi.unlock(password);
      onUnlocked(answer);
    } catch (error) {
      setFailure(failed(error));
      setPassword("");
    } finally {
      setBusy(false);
    }
  };

  return (
    <CentredLayout>
      <form noValidate onSubmit={(event) => void submit(event)} data-stage="locked">
        <h1 className="text-2xl font-semibold text-brand-900">{t("unlock.title")}</h1>
        <p className="mt-1 text-slate-600">{t("unlock.subtitle")}</p>
        <div className="mt-6">
          <TextField
            name="password"
            type="password"
            autoComplete="current-password"
            autoFocus
            label={t("fields.password")}
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
        </div>
        {failure ? (
          <div className="mt-4">
            <Alert kind="error">{say(failure)}</Alert>
          </div>
        ) : null}
        <Button type="submit" big className="mt-6 w-full" busy={busy} disabled={!busy && password === ""}>
          {busy ? t("unlock.unlocking") : t("unlock.submit")}
        </Button>
        <div className="mt-4 flex flex-col items-center gap-1">
          <Button variant="ghost" onClick={onForgot}>
            {t("unlock.forgot")}
          </Button>
          {RestoreDialog ? (
            <Button variant="ghost" onClick={() => setRestoreOpen(true)}>
              <ArchiveArrowUp className="size-4" aria-hidden="true" />
              {t("backup.restoreTitle")}
            </Button>
          ) : null}
        </div>
      </form>
      {restoreOpen && RestoreDialog ? (
        <RestoreDialog
          hasData
          onCancel={() => setRestoreOpen(false)}
          onLocked={() => setRestoreOpen(false)}
          onRestored={(result, keptPath) => {
            setRestoreOpen(false);
            onRestored(result, keptPath);
          }}
        />
      ) : null}
    </CentredLayout>
  );
}
