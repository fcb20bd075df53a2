import { useId } from "react";
import { useTranslation } from "react-i18next";
import { useErrorText } from "../errors/useErrorText";
import { stickyBelowTopBar } from "../frame/workArea";
import { Alert, Button } from "../kit";
import { opinionTabLabel } from "./hits";
import { QuoteBar, QuoteDialog } from "./QuoteDialog";
import { useOpinionTexts, type Loaded, type OpinionRef, type OpinionText } from "./useOpinionTexts";
import { useQuoteChoice } from "./useQuoteChoice";

export type { OpinionRef, OpinionText } from "./useOpinionTexts";
export { QUOTE_LIMIT } from "./useQuoteChoice";

export interface OpinionTextPanelProps {
  refs: readonly OpinionRef[];
  load: (id: string) => Promise<OpinionText>;
  /** Saves a quote; a rejection is shown in the quote dialog, which stays open. */
  onQuote?: (quote: string, note: string, opinionId: string) => Promise<void>;
  /** A link to another decision ("#cl-<id>") was clicked. */
  onCitation?: (clusterId: string) => void;
  /**
   * The name of an opinion's tab, given its reference, its text once loaded and its position
   * from 0; by default the shared rule of every opinion tab (`opinionTabLabel`).
   */
  tabLabel?: (ref: OpinionRef, text: OpinionText | null, position: number) => string;
}

interface OpinionTabsProps {
  refs: readonly OpinionRef[];
  currentId: string;
  loaded: Record<string, Loaded>;
  tabLabel?: OpinionTextPanelProps["tabLabel"];
  onChoose: (position: number) => void;
}

function OpinionTabs({ refs, currentId, loaded, tabLabel, onChoose }: OpinionTabsProps) {
  const { t } = useTranslation();
  return (
    <div role="tablist" className={`${stickyBelowTopBar} flex flex-wrap gap-1 border-b border-slate-200 bg-slate-50`}>
      {refs.map((ref, position) => {
        const known = loaded[ref.id];
        const text = known?.state === "done" ? known.text : null;
        const author = text?.author ? ` · ${text.author}` : "";
        return (
          <button
            key={ref.id}
            type="button"
            role="tab"
            aria-selected={ref.id === currentId}
            data-opinion-tab={ref.id}
            onClick={() => onChoose(position)}
            className={`-mb-px cursor-pointer border-b-2 px-3 py-2 text-sm font-medium ${
              ref.id === currentId ? "border-brand-700 text-brand-900" : "border-transparent text-slate-500"
            }`}
          >
            {tabLabel ? tabLabel(ref, text, position) : opinionTabLabel(t, text?.kind || ref.kind, position)}
            {author}
          </button>
        );
      })}
    </div>
  );
}

/**
 * Opinion texts, one tab per opinion, each loaded once. Links inside a text never navigate;
 * selected text of at least three characters can be copied or saved as a quote with a note.
 */
export function OpinionTextPanel({ refs, load, onQuote, onCitation, tabLabel }: OpinionTextPanelProps) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const hintId = useId();
  const { current, loaded, choose, retry } = useOpinionTexts(refs, load);
  const quote = useQuoteChoice(current?.id, onQuote, onCitation);

  if (!current) return <Alert kind="info">{t("research.noText")}</Alert>;

  const entry = loaded[current.id];
  const { pending } = quote;

  return (
    <div className="space-y-3" data-opinion-panel="">
      {refs.length > 1 ? (
        <OpinionTabs
          refs={refs}
          currentId={current.id}
          loaded={loaded}
          tabLabel={tabLabel}
          onChoose={(position) => {
            choose(position);
            quote.clearPending();
          }}
        />
      ) : null}
      {entry === undefined || entry.state === "loading" ? (
        <p className="text-slate-500">{t("research.loadingText")}</p>
      ) : entry.state === "failed" ? (
        <div data-opinion-failed="">
          <Alert kind="error">
            {typeof entry.failure === "string" ? entry.failure : errorText(entry.failure)}
            <div className="mt-2">
              <Button variant="secondary" data-action="retry-opinion" onClick={retry}>
                {t("common.retry")}
              </Button>
            </div>
          </Alert>
        </div>
      ) : (
        <>
          {refs.length === 1 && entry.text.author ? (
            <p className="text-sm text-slate-600" data-opinion-author="">
              {t("research.author")}: {entry.text.author}
            </p>
          ) : null}
          {onQuote ? (
            <p id={hintId} className="text-sm text-slate-600" data-quote-keys-hint="">
              {t("research.quoteKeys")}
            </p>
          ) : null}
          <div
            ref={quote.textRef}
            role="region"
            tabIndex={0}
            aria-label={t("research.opinionText")}
            aria-describedby={onQuote ? hintId : undefined}
            className="opinion-text max-w-none font-serif leading-relaxed focus-visible:outline-2 focus-visible:outline-offset-4 focus-visible:outline-brand-500"
            data-opinion-text={current.id}
            onClick={quote.followLink}
            onAuxClick={quote.followLink}
            onMouseUp={quote.chooseByMouse}
            onKeyDown={quote.chooseByKey}
            onKeyUp={quote.readSelection}
            // The text was cleaned by the backend when it was read: only formatting elements,
            // in-page anchors and no attribute that runs anything.
            dangerouslySetInnerHTML={{ __html: entry.text.html || `<p>${escapeText(t("research.noText"))}</p>` }}
          />
        </>
      )}
      {pending !== null ? <QuoteBar pending={pending} canSave={onQuote !== undefined} onSave={quote.openDialog} /> : null}
      {quote.dialog && pending !== null ? <QuoteDialog pending={pending} quote={quote} /> : null}
    </div>
  );
}

function escapeText(text: string): string {
  return text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");
}
