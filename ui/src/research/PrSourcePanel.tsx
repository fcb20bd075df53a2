import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { Alert, Card } from "../kit";
import type { ResearchSaveTarget } from "./ResearchTab";

export interface PrSourcePanelProps {
  target?: ResearchSaveTarget;
}

/** The Puerto Rico courts, whose files the service does not hold: their own site, by hand. */
export function PrSourcePanel(_props: PrSourcePanelProps) {
  const { t } = useTranslation();
  const [number, setNumber] = useState("");
  const [line, setLine] = useState<string | null>(null);

  const open = async () => {
    const typed = number.trim();
    setLine(null);
    if (typed !== "") await navigator.clipboard?.writeText(typed).catch(() => undefined);
    try {
      await researchApi.openLink("rama_judicial");
      setLine(typed !== "" ? t("research.prCopied", { number: typed }) : t("research.prOpened"));
    } catch {
      // a link that did not open shows no line
    }
  };

  return (
    <Card>
      <div className="space-y-3" data-pr-panel="">
        <h2 className="text-lg font-semibold text-brand-900">{t("research.prTitle")}</h2>
        <p className="text-sm text-slate-700">{t("research.prIntro")}</p>
        <label className="flex flex-col gap-1 text-sm text-slate-700">
          {t("research.prCaseNumber")}
          <input
            className="rounded-lg border border-slate-300 px-3 py-2"
            data-field="pr-case-number"
            placeholder="SJ2024CV00001"
            value={number}
            onChange={(event) => setNumber(event.target.value)}
          />
        </label>
        <button
          type="button"
          className="cursor-pointer rounded-lg bg-brand-700 px-4 py-2 text-white"
          data-action="pr-open"
          onClick={() => void open()}
        >
          {t("research.prOpen")}
        </button>
        {line !== null ? <Alert kind="info">{line}</Alert> : null}
        <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-700">
          <li>{t("research.prStep1")}</li>
          <li>{t("research.prStep2")}</li>
          <li>{t("research.prStep3")}</li>
        </ol>
        <p className="text-xs text-slate-500">{t("research.prOpinionsHint")}</p>
      </div>
    </Card>
  );
}
