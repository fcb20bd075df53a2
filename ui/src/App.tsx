import { useState } from "react";
import { useTranslation } from "react-i18next";
import { TopBar, type MainView } from "./frame/TopBar";
import { Card } from "./kit";

/** Placeholder frame until the application frame lands: the top bar over an empty view. */
export function App() {
  const { t } = useTranslation();
  const [view, setView] = useState<MainView>("home");
  return (
    <div className="flex min-h-full flex-col">
      <TopBar
        archiveOpen={false}
        view={view}
        onHome={() => setView("home")}
        onResearch={() => setView("research")}
        onReports={() => setView("reports")}
        onSettings={() => setView("settings")}
        onLock={() => setView("home")}
      />
      <main className="mx-auto w-full max-w-5xl p-6">
        <Card>
          <p className="text-slate-600">{t("common.loading")}</p>
        </Card>
      </main>
    </div>
  );
}
