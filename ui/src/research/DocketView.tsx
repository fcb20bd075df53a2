import { ArrowLeft } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { Button, Card } from "../kit";
import { courtLabel } from "./catalogue";
import { formatFiledDate } from "./citation";
import { filingNumber, filingTitle, type DocketHit, type RecapDoc } from "./hits";
import { StatusBox } from "./OpinionView";
import type { ResearchSaveTarget } from "./ResearchTab";
import { OpenSourceButton } from "./OpenSourceButton";
import { SaveTargetButton, type Place } from "./SaveTargetButton";
import { useViewStatus } from "./useViewStatus";

export interface DocketViewProps {
  hit: DocketHit;
  target?: ResearchSaveTarget;
  onBack: () => void;
}

/** A federal docket: its fields and its filings, saving it and attaching free filings. */
export function DocketView({ hit, target, onBack }: DocketViewProps) {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const language = i18n.language;
  const [saved, setSaved] = useState(false);
  const { status, setStatus, busy, setBusy, attachPdf } = useViewStatus(target);

  const save = async (place: Place) => {
    setBusy(true);
    setStatus({ kind: "info", text: t("research.saving") });
    try {
      await researchApi.saveDocket(place.archiveId, place.caseId, hit);
      setSaved(true);
      setStatus({ kind: "success", text: t("research.savedTo", { target: place.label }) });
      target?.onSaved();
    } catch (error) {
      setStatus({ kind: "error", text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  const attach = async (doc: RecapDoc, place: Place) => {
    if (doc.pdf_path) await attachPdf(place, doc.pdf_path, filingTitle(hit, doc));
  };

  const date = (value: string) => formatFiledDate(value, language);
  const fields: [string, string | null][] = [
    ["research.filed", hit.date_filed && date(hit.date_filed)],
    ["research.terminated", hit.date_terminated && date(hit.date_terminated)],
    ["research.natureOfSuit", hit.nature_of_suit],
    ["research.cause", hit.cause],
    ["research.judge", hit.assigned_to],
  ];

  return (
    <div className="space-y-4" data-docket-view={hit.docket_id}>
      <Card>
        <Button variant="ghost" data-action="back-to-results" onClick={onBack}>
          <ArrowLeft className="size-4" aria-hidden="true" />
          {t("research.backToResults")}
        </Button>
        <h2 className="mt-2 text-2xl font-semibold text-brand-900">{hit.case_name}</h2>
        <p className="text-sm text-slate-600">
          {courtLabel(hit.court_id, hit.court, language)}
          {hit.docket_number ? ` · ${t("research.docketNo")} ${hit.docket_number}` : ""}
        </p>
        <ul className="mt-2 text-sm text-slate-700">
          {fields
            .filter(([, value]) => value)
            .map(([key, value]) => (
              <li key={key}>
                {t(key)}: {value}
              </li>
            ))}
        </ul>
        <div className="mt-3 flex flex-wrap gap-2">
          <SaveTargetButton
            target={target}
            anyClient
            disabled={busy}
            action="save-docket"
            label={saved ? `✓ ${t("research.saved")}` : t("research.saveDocket")}
            onSave={(place) => void save(place)}
          />
          {hit.url ? (
            <OpenSourceButton url={hit.url} />
          ) : null}
        </div>
        <div className="mt-3">
          <StatusBox status={status} />
        </div>
      </Card>
      <Card>
        <h3 className="font-semibold text-brand-900">{t("research.filings")}</h3>
        <p className="text-sm text-slate-500">{t("research.recapHint")}</p>
        {hit.documents.length === 0 ? <p className="mt-2 text-slate-600">{t("research.noFilings")}</p> : null}
        <ul className="mt-2 divide-y divide-slate-100">
          {hit.documents.map((doc) => (
            <li key={doc.id} className="flex flex-wrap items-start gap-3 py-2" data-filing={doc.id}>
              <span className="w-14 font-mono text-sm text-slate-500" data-filing-number="">
                {filingNumber(doc)}
              </span>
              <div className="min-w-0 flex-1">
                <p>{doc.description || t("research.untitled")}</p>
                <p className="text-xs text-slate-500">
                  {doc.entry_date ? date(doc.entry_date) : ""}
                  {doc.page_count !== null && doc.page_count !== undefined
                    ? ` · ${t("research.pages", { count: doc.page_count })}`
                    : ""}
                </p>
              </div>
              {doc.available && doc.pdf_path ? (
                <span className="flex gap-2">
                  <SaveTargetButton
                    target={target}
                    anyClient={false}
                    disabled={busy}
                    action="attach-filing"
                    label={t("research.attach")}
                    onSave={(place) => void attach(doc, place)}
                  />
                  <Button
                    variant="ghost"
                    data-action="open-filing"
                    onClick={() => void researchApi.openLink("courtlistener_storage", doc.pdf_path).catch(() => undefined)}
                  >
                    {t("research.openPdf")}
                  </Button>
                </span>
              ) : (
                <span className="text-xs text-slate-500">{t("research.notFree")}</span>
              )}
            </li>
          ))}
        </ul>
        {hit.more_docs ? <p className="mt-2 text-sm text-slate-600">{t("research.moreFilings")}</p> : null}
      </Card>
    </div>
  );
}
