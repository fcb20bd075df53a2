import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, failed, said, useSay, type Message } from "../kit";
import { checkForUpdate, installUpdate, type AvailableUpdate } from "./updater";

/** The settings screen's updates section: check by hand, and install what was found. */
export function UpdatesSection() {
  const { t } = useTranslation();
  const say = useSay();
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);

  const check = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const found = await checkForUpdate();
      setUpdate(found);
      setMessage(
        found
          ? { kind: "info", text: said("update.available", { version: found.version }) }
          : { kind: "success", text: said("settings.upToDate") },
      );
    } catch {
      setMessage({ kind: "error", text: said("update.checkFailed") });
    }
    setBusy(false);
  };

  const install = async (found: AvailableUpdate) => {
    setBusy(true);
    setMessage(null);
    try {
      await installUpdate(found);
    } catch (failure) {
      setMessage({ kind: "error", text: failed(failure) });
      setBusy(false);
    }
  };

  return (
    <div className="space-y-3" data-updates="">
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="secondary" disabled={busy} onClick={() => void check()}>
          {t("settings.checkUpdates")}
        </Button>
        {update ? (
          <Button disabled={busy} onClick={() => void install(update)}>
            {busy ? t("update.installing") : t("update.install")}
          </Button>
        ) : null}
        {message ? (
          <div className="min-w-0 flex-1">
            <Alert kind={message.kind}>{say(message.text)}</Alert>
          </div>
        ) : null}
      </div>
      {update ? <p className="text-sm text-slate-600">{t("update.safe")}</p> : null}
    </div>
  );
}
