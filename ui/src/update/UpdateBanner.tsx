import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useErrorText } from "../errors/useErrorText";
import { Alert, Button, useLoad } from "../kit";
import { checkForUpdate, installUpdate, type AvailableUpdate } from "./updater";

/** The first element of the home screen: a newer release, when there is one. */
export function UpdateBanner() {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [hidden, setHidden] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useLoad(
    () => checkForUpdate(),
    (found) => setUpdate(found),
    null, // a failed check shows nothing here
    [],
  );

  if (update === null || hidden) return null;
  return (
    <div className="mx-auto max-w-5xl px-6 pt-6" data-update-banner="">
      <div className="flex flex-wrap items-center justify-between gap-4 rounded-2xl border border-brand-100 bg-brand-50 px-5 py-4">
        <div className="min-w-0 flex-1 space-y-1">
          <p className="font-semibold text-brand-900">{t("update.available", { version: update.version })}</p>
          <p className="text-sm text-slate-600">{t("update.safe")}</p>
          {error !== null ? <Alert kind="error">{error}</Alert> : null}
        </div>
        <div className="flex gap-2">
          <Button variant="ghost" disabled={installing} onClick={() => setHidden(true)}>
            {t("update.later")}
          </Button>
          <Button
            disabled={installing}
            onClick={() => {
              setInstalling(true);
              setError(null);
              installUpdate(update).catch((failure: unknown) => {
                setError(errorText(failure));
                setInstalling(false);
              });
            }}
          >
            {installing ? t("update.installing") : t("update.install")}
          </Button>
        </div>
      </div>
    </div>
  );
}
