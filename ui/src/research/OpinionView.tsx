import { ArrowLeft, Copy } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { Alert, Button, Card, said } from "../kit";
import { courtLabel } from "./catalogue";
import { formatFiledDate, opinionCitation } from "./citation";
import { hitPdf, opinionStatusKey, type OpinionHit } from "./hits";
import { OpinionTextPanel } from "./OpinionTextPanel";
import type { ResearchSaveTarget } from "./ResearchTab";
import { OpenSourceButton } from "./OpenSourceButton";
import { CasePickerDialog, SaveTargetButton, targetPlace, type Place } from "./SaveTargetButton";
import { useWorkArea } from "../frame/workArea";

export type StatusLine = { kind: "info" | "success" | "error"; text: string } | null;

export function StatusBox({ status }: { status: StatusLine }) {
  return status ? (
    <div data-view-status={status.kind}>
      <Alert kind={status.kind}>{status.text}</Alert>
    </div>
  ) : null;
}

export interface OpinionViewProps {
  hit: OpinionHit;
  target?: ResearchSaveTarget;
  onBack: () => void;
  onCitation: (clusterId: string) => void;
}

interface SavedItem {
  id: string;
}

/** One opinion cluster: its texts, and saving, quoting and attaching it. */
export function OpinionView({ hit, target, onBack, onCitation }: OpinionViewProps) {
  const { t, i18n } = useTranslation();
  useWorkArea();
  const errorText = useErrorText();
  const [saved, setSaved] = useState<{ item: SavedItem; label: string } | null>(null);
  const [status, setStatus] = useState<StatusLine>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState<((place: Place | null) => void) | null>(null);
  const pdf = hitPdf(hit);
  const language = i18n.language;

  const save = async (place: Place): Promise<{ item: SavedItem; label: string }> => {
    setBusy(true);
    setStatus({ kind: "info", text: t("research.saving") });
    try {
      const item = await researchApi.saveOpinion(place.archiveId, place.caseId, hit);
      const done = { item, label: place.label };
      setSaved(done);
      setStatus({ kind: "success", text: t("research.savedTo", { target: place.label }) });
      target?.onSaved();
      return done;
    } catch (error) {
      setStatus({ kind: "error", text: errorText(error) });
      throw error;
    } finally {
      setBusy(false);
    }
  };

  const attach = async (place: Place) => {
    if (!pdf) return;
    setBusy(true);
    setStatus({ kind: "info", text: t("research.downloading") });
    try {
      const attachment = await researchApi.attachPdf(place.archiveId, place.caseId, pdf, hit.case_name);
      setStatus({ kind: "success", text: t("research.attached", { name: attachment.filename, target: place.label }) });
      target?.onSaved();
    } catch (error) {
      setStatus({ kind: "error", text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  const askPlace = () => new Promise<Place | null>((resolve) => setAsking(() => resolve));

  const quote = async (passage: string, note: string, opinionId: string) => {
    let where = saved;
    if (!where) {
      const place = target ? targetPlace(target, target.defaultCaseId, t) : await askPlace();
      // The quote dialog shows a rejection that is text as it is.
      if (!place) throw said("research.quoteNeedsCase");
      try {
        where = await save(place);
      } catch {
        throw said("errors.unknown");
      }
    }
    await researchApi.addQuote(where.item.id, opinionId, passage, note);
    setStatus({ kind: "success", text: t("research.quoteSaved", { target: where.label }) });
    target?.onSaved();
  };

  // An opinion is opened to be read: its heading comes up under the top bar, with the client's
  // header, tabs and search form scrolled out above it, so that the text starts high in the
  // window rather than at its bottom edge (the view is at least a window high to allow it).
  const view = useRef<HTMLDivElement>(null);
  useEffect(() => {
    view.current?.scrollIntoView?.({ block: "start" });
  }, []);

  const load = useCallback((id: string) => researchApi.opinion(id), []);
  const statusText = (status: string) => {
    const key = opinionStatusKey(status);
    return key ? t(key) : status;
  };
  const citation = opinionCitation(hit);
  const second = [
    hit.citations.join(" · "),
    hit.cite_count > 0 ? t("research.citedBy", { count: hit.cite_count }) : "",
    hit.status ? statusText(hit.status) : "",
    hit.judge ?? "",
  ].filter((part) => part !== "");
  const first = [
    courtLabel(hit.court_id, hit.court, language),
    hit.date_filed ? formatFiledDate(hit.date_filed, language) : "",
    hit.docket_number ? `${t("research.docketNo")} ${hit.docket_number}` : "",
  ].filter((part) => part !== "");

  return (
    <div
      ref={view}
      className="min-h-[calc(100vh-var(--topbar-h,4rem)-1rem)] scroll-mt-[calc(var(--topbar-h,4rem)+1rem)] space-y-4"
      data-opinion-view={hit.cluster_id}
    >
      <Card>
        <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
          <Button variant="ghost" className="-ml-4" data-action="back-to-results" onClick={onBack}>
            <ArrowLeft className="size-4" aria-hidden="true" />
            {t("research.backToResults")}
          </Button>
          <h2 className="text-2xl font-semibold text-brand-900">{hit.case_name}</h2>
        </div>
        <p className="text-sm text-slate-600">{first.join(" · ")}</p>
        {second.length > 0 ? <p className="text-sm text-slate-600">{second.join(" · ")}</p> : null}
        <div className="mt-3 flex flex-wrap gap-2">
          <SaveTargetButton
            target={target}
            anyClient
            disabled={busy}
            action="save-opinion"
            label={saved ? `✓ ${t("research.saved")}` : t("research.saveToCase")}
            onSave={(place) => void save(place).catch(() => undefined)}
          />
          {pdf ? (
            <SaveTargetButton
              target={target}
              anyClient={false}
              disabled={busy}
              action="attach-pdf"
              label={t("research.attachPdf")}
              onSave={(place) => void attach(place)}
            />
          ) : null}
          <Button
            variant="secondary"
            data-action="copy-citation"
            onClick={() =>
              void navigator.clipboard
                ?.writeText(citation)
                .then(() => setStatus({ kind: "success", text: t("research.citationCopied", { citation }) }))
                .catch(() => undefined)
            }
          >
            <Copy className="size-4" aria-hidden="true" />
            {t("research.copyCitation")}
          </Button>
          {pdf ? (
            <Button variant="ghost" data-action="open-pdf" onClick={() => void researchApi.openLink("courtlistener_storage", pdf).catch(() => undefined)}>
              {t("research.openPdf")}
            </Button>
          ) : null}
          {hit.url ? (
            <OpenSourceButton url={hit.url} />
          ) : null}
        </div>
        {status ? (
          <div className="mt-3">
            <StatusBox status={status} />
          </div>
        ) : null}
        {/* One card with the heading: the text starts right under the actions. */}
        <div className="mt-4 border-t border-slate-200 pt-4">
          <OpinionTextPanel
            refs={hit.opinions.map(({ id, kind }) => ({ id, kind }))}
            load={load}
            onCitation={onCitation}
            onQuote={quote}
          />
        </div>
      </Card>
      {asking ? (
        <CasePickerDialog
          onPick={(place) => {
            asking(place);
            setAsking(null);
          }}
          onCancel={() => {
            asking(null);
            setAsking(null);
          }}
        />
      ) : null}
    </div>
  );
}
