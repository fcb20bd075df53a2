// One saved research item read offline: its header with the citation to copy, the opinion's
// texts or the docket's filings as saved, and the quotes taken from them.

import { ArrowLeft, Copy, Quote, ShieldCheck } from "lucide-react";
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { Alert, Button, Card, failed, said, useLoad, useSay, useViewFocus, type Said } from "../kit";
import { courtLabel } from "./catalogue";
import { formatFiledDate, savedCitationText } from "./citation";
import { OpinionTextPanel, type OpinionText } from "./OpinionTextPanel";
import { QuoteCard } from "./QuoteCard";
import { OpenSourceButton } from "./OpenSourceButton";
import { SavedHitLinks } from "./SavedHitLinks";
import type { ResearchItem, ResearchItemDetail, SavedOpinion } from "./types";
import { useWorkArea } from "../frame/workArea";

export interface SavedResearchItemProps {
  id: string;
  onBack: () => void;
}

/** The meta line of an item: citation, court, date filed and docket number, those present. */
export function ItemMeta({ item }: { item: ResearchItem }) {
  const { t, i18n } = useTranslation();
  const parts: string[] = [];
  if (item.citation) parts.push(item.citation);
  // The court is named as the search results name it, in the interface's language.
  if (item.court || item.court_id) parts.push(courtLabel(item.court_id ?? "", item.court ?? "", i18n.language));
  if (item.date_filed) parts.push(formatFiledDate(item.date_filed, i18n.language));
  if (item.docket_number) parts.push(`${t("research.docketNo")} ${item.docket_number}`);
  return <span data-item-meta="">{parts.join(" · ")}</span>;
}

function savedOpinions(detail: ResearchItemDetail): SavedOpinion[] {
  const opinions = detail.content?.opinions;
  return Array.isArray(opinions) ? opinions : [];
}

/** One saved item read offline: its header, its text or filings, and its quotes. */
export function SavedResearchItem(props: SavedResearchItemProps) {
  // The row that opened the item is gone: focus goes to the item's title once it is read (or to
  // the way back when it cannot be), not to the page or a control of the view left behind.
  const root = useRef<HTMLDivElement>(null);
  useViewFocus(root, props.id, "[data-item-title], [data-item-failed] [data-action='back-to-saved']");
  return (
    <div ref={root}>
      <SavedItemBody {...props} />
    </div>
  );
}

function SavedItemBody({ id, onBack }: SavedResearchItemProps) {
  const { t } = useTranslation();
  useWorkArea();
  const say = useSay();
  const [detail, setDetail] = useState<ResearchItemDetail | null>(null);
  const [error, setError] = useState<Said | null>(null);
  const [notice, setNotice] = useState<Said | null>(null);

  // Read again after a quote is added or changed; the item shown stays until the answer comes.
  const reload = useLoad(
    () => researchApi.get(id),
    (answer) => {
      setDetail(answer);
      setError(null);
    },
    (failure) => setError(failed(failure)),
    [id],
  );

  const opinions = useMemo(() => (detail ? savedOpinions(detail) : []), [detail]);
  // Nothing is fetched: the panel shows the texts saved with the item.
  const loadOpinion = useCallback(
    async (opinionId: string): Promise<OpinionText> => {
      const found = opinions.find((opinion) => opinion.id === opinionId);
      if (!found) throw "missing";
      return found;
    },
    [opinions],
  );

  const back = (
    <Button variant="ghost" data-action="back-to-saved" onClick={onBack}>
      <ArrowLeft className="size-4" aria-hidden="true" />
      {t("research.backToSaved")}
    </Button>
  );

  if (error !== null && detail === null) {
    return (
      <div className="space-y-3" data-item-failed="">
        {back}
        <Alert kind="error">{say(error)}</Alert>
      </div>
    );
  }
  if (detail === null) return <p className="text-slate-500">{t("common.loading")}</p>;

  const copyCitation = () => {
    const text = savedCitationText(detail, detail.content);
    void navigator.clipboard?.writeText(text).catch(() => undefined);
    setNotice(said("research.citationCopied", { citation: text }));
  };

  const isOpinion = detail.kind === "opinion";
  return (
    <div className="space-y-4" data-saved-item={detail.id}>
      {back}
      <Card className="space-y-2">
        <h2 className="text-2xl font-semibold text-brand-900" data-item-title="">
          {detail.title}
        </h2>
        <p className="text-sm text-slate-600">
          <ItemMeta item={detail} />
        </p>
        <p className="flex items-center gap-1 text-sm text-emerald-700">
          <ShieldCheck className="size-4" aria-hidden="true" />
          {t("research.offlineCopy")}
        </p>
        <div className="flex flex-wrap gap-2">
          <Button variant="secondary" data-action="copy-citation" onClick={copyCitation}>
            <Copy className="size-4" aria-hidden="true" />
            {t("research.copyCitation")}
          </Button>
          {detail.url ? (
            <OpenSourceButton url={detail.url} variant="secondary" icon />
          ) : null}
        </div>
        {notice !== null ? (
          <div data-citation-notice="">
            <Alert kind="success">{say(notice)}</Alert>
          </div>
        ) : null}
      </Card>
      {error !== null ? <Alert kind="error">{say(error)}</Alert> : null}
      <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_22rem]">
        <div className="min-w-0">
          {isOpinion ? (
            <OpinionTextPanel
              refs={opinions.map((opinion) => ({ id: opinion.id, kind: opinion.kind }))}
              load={loadOpinion}
              onQuote={async (quote, note, opinionId) => {
                await researchApi.addQuote(detail.id, opinionId, quote, note);
                await reload();
              }}
            />
          ) : (
            <SavedHitLinks hit={detail.content?.hit} />
          )}
        </div>
        <aside className="space-y-3" data-quotes="">
          <h3 className="flex items-center gap-2 font-semibold text-slate-800">
            <Quote className="size-4" aria-hidden="true" />
            {t("research.quotes")} ({detail.quotes.length})
          </h3>
          {detail.quotes.length === 0 ? (
            <p className="text-sm text-slate-500" data-quotes-empty="">
              {isOpinion ? t("research.quotesEmpty") : t("research.quotesEmptyDocket")}
            </p>
          ) : (
            detail.quotes.map((quote, index) => (
              <QuoteCard key={quote.id} quote={quote} number={index + 1} onChanged={() => void reload()} />
            ))
          )}
        </aside>
      </div>
    </div>
  );
}
