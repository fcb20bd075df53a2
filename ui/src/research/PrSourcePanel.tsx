import { useState } from "react";
import { useTranslation } from "react-i18next";
import { attachmentsApi, researchApi } from "../api";
import { Alert, Button, Card, failed, said, useSay, type Said } from "../kit";
import type { ResearchSaveTarget } from "./ResearchTab";
import { targetPlace } from "./SaveTargetButton";

export interface PrSourcePanelProps {
  target?: ResearchSaveTarget;
}

/** The Puerto Rico courts, whose files the service does not hold: their own site, by hand. */
export function PrSourcePanel({ target }: PrSourcePanelProps) {
  const { t } = useTranslation();
  const say = useSay();
  const [number, setNumber] = useState("");
  const [line, setLine] = useState<string | null>(null);
  const [imported, setImported] = useState<{ kind: "success" | "info" | "error"; text: Said } | null>(null);
  const [importing, setImporting] = useState(false);
  const importFiles = target?.importFiles;

  // The files downloaded from the courts' site go into the archive, in the tab's case.
  const importDownloaded = async () => {
    if (!target || !importFiles) return;
    setImported(null);
    setImporting(true);
    try {
      const picked = await attachmentsApi.pick();
      if (picked === null || picked === undefined) return;
      const place = targetPlace(target, target.defaultCaseId, t);
      const added = await importFiles(picked, place.archiveId, place.caseId, place.label);
      if (added === null) return;
      if (added.length > 0) {
        setImported({ kind: "success", text: said("attachments.added", { count: added.length }) });
        target.onSaved();
      } else {
        setImported({ kind: "info", text: said("attachments.noneAdded") });
      }
    } catch (error) {
      setImported({ kind: "error", text: failed(error) });
    } finally {
      setImporting(false);
    }
  };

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
        {target && importFiles ? (
          <Button variant="secondary" disabled={importing} data-action="pr-import" onClick={() => void importDownloaded()}>
            {t("research.prImport")}
          </Button>
        ) : null}
        {imported !== null ? (
          <div data-pr-import-status={imported.kind}>
            <Alert kind={imported.kind}>{say(imported.text)}</Alert>
          </div>
        ) : null}
        <p className="text-xs text-slate-500">{t("research.prOpinionsHint")}</p>
      </div>
    </Card>
  );
}
