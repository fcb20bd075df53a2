import { ArrowLeft, Copy } from "lucide-react";
import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { Alert, Button, Card } from "../kit";
import { courtLabel } from "./catalogue";
import { formatFiledDate } from "./citation";
import { opinionStatusKey, type OpinionHit } from "./hits";
import { OpinionTextPanel } from "./OpinionTextPanel";
import type { ResearchSaveTarget } from "./ResearchTab";
import { OpenSourceButton } from "./OpenSourceButton";
import { CasePickerDialog } from "./CasePickerDialog";
import { SaveTargetButton } from "./SaveTargetButton";
import { useOpinionView } from "./useOpinionView";
import type { StatusLine } from "./useViewStatus";
import { useWorkArea } from "../frame/workArea";

export type { StatusLine } from "./useViewStatus";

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

/** One opinion cluster: its texts, and saving, quoting and attaching it. */
export function OpinionView({ hit, target, onBack, onCitation }: OpinionViewProps) {
  const { t, i18n } = useTranslation();
  useWorkArea();
  const view = useOpinionView(hit, target);
  const language = i18n.language;
  // An opinion is opened to be read: its heading comes up under the top bar, with the client's
  // header, tabs and search form scrolled out above it, so that the text starts high in the
  // window rather than at its bottom edge (the view is at least a window high to allow it).
  const top = useRef<HTMLDivElement>(null);
  useEffect(() => {
    top.current?.scrollIntoView?.({ block: "start" });
  }, []);

  const load = useCallback((id: string) => researchApi.opinion(id), []);
  const statusText = (status: string) => {
    const key = opinionStatusKey(status);
    return key ? t(key) : status;
  };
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
      ref={top}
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
            disabled={view.busy}
            action="save-opinion"
            label={view.saved ? `✓ ${t("research.saved")}` : t("research.saveToCase")}
            onSave={(place) => void view.save(place).catch(() => undefined)}
          />
          {view.pdf ? (
            <SaveTargetButton
              target={target}
              anyClient={false}
              disabled={view.busy}
              action="attach-pdf"
              label={t("research.attachPdf")}
              onSave={(place) => void view.attach(place)}
            />
          ) : null}
          <Button variant="secondary" data-action="copy-citation" onClick={view.copyCitation}>
            <Copy className="size-4" aria-hidden="true" />
            {t("research.copyCitation")}
          </Button>
          {view.pdf ? (
            <Button variant="ghost" data-action="open-pdf" onClick={() => void researchApi.openLink("courtlistener_storage", view.pdf).catch(() => undefined)}>
              {t("research.openPdf")}
            </Button>
          ) : null}
          {hit.url ? (
            <OpenSourceButton url={hit.url} />
          ) : null}
        </div>
        {view.status ? (
          <div className="mt-3">
            <StatusBox status={view.status} />
          </div>
        ) : null}
        {/* One card with the heading: the text starts right under the actions. */}
        <div className="mt-4 border-t border-slate-200 pt-4">
          <OpinionTextPanel
            refs={hit.opinions.map(({ id, kind }) => ({ id, kind }))}
            load={load}
            onCitation={onCitation}
            onQuote={view.quote}
          />
        </div>
      </Card>
      {view.asking ? (
        <CasePickerDialog onPick={view.answerPlace} onCancel={() => view.answerPlace(null)} />
      ) : null}
    </div>
  );
}
