import { useTranslation } from "react-i18next";
import { Alert, CentredLayout } from "../kit";

/** The command that starts the program for development inside the desktop shell. */
export const devCommand = "bash scripts/run";

/** Shown when the page is opened in an ordinary browser: the data only opens in the program. */
export function BrowserNotice() {
  const { t } = useTranslation();
  return (
    <CentredLayout wide>
      <div className="space-y-4" data-stage="browser">
        <h1 className="text-2xl font-semibold">{t("browser.title")}</h1>
        <p className="text-slate-600">{t("browser.body")}</p>
        <Alert kind="info">
          <p>{t("browser.howTo")}</p>
          <code className="mt-2 block rounded bg-white px-3 py-2 font-mono text-slate-800">{devCommand}</code>
        </Alert>
      </div>
    </CentredLayout>
  );
}
