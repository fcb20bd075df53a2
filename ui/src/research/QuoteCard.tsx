// One quote of a saved research item: the passage, its note (a change saved as a new version),
// the earlier notes when asked for, and its delete.

import { Copy } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { formatDateTime } from "../format";
import { Alert, BinButton, Button, Card, ScrollRegion, TextArea, failed, useSay, useVersionsToggle, type Said } from "../kit";
import { InlineQuestion, useInlineQuestion } from "../lists";
import type { ResearchQuote, ResearchQuoteRevision } from "./types";

export interface QuoteCardProps {
  quote: ResearchQuote;
  /** Its place in the list, which names its text apart from the other quotes'. */
  number: number;
  onChanged: () => void;
}

/** One quote: the passage, its note (saved as a new version when changed), versions, delete. */
export function QuoteCard({ quote, number, onChanged }: QuoteCardProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [draft, setDraft] = useState(quote.note);
  const { versions, toggle: toggleVersions } = useVersionsToggle<ResearchQuoteRevision>(() =>
    researchApi.quoteRevisions(quote.id),
  );
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<Said | null>(null);
  const question = useInlineQuestion(confirming, () => setConfirming(false));

  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
      onChanged();
    } catch (failure) {
      setError(failed(failure));
    }
  };

  return (
    <Card className="!p-3 space-y-2" data-quote={quote.id}>
      <ScrollRegion label={t("research.quoteTextOf", { n: number })} className="max-h-48 overflow-auto">
        <blockquote className="border-l-4 border-slate-300 pl-3 font-serif text-slate-800" data-quote-text="">
          {quote.quote}
        </blockquote>
      </ScrollRegion>
      <TextArea
        rows={2}
        name="quote-note"
        aria-label={t("research.quoteNotePlaceholder")}
        placeholder={t("research.quoteNotePlaceholder")}
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
      />
      <div className="flex flex-wrap items-center gap-2 text-xs text-slate-500">
        <span className="mr-auto" data-quote-updated="">
          {formatDateTime(quote.updated_at, i18n.language)}
        </span>
        {draft.trim() !== quote.note ? (
          <Button
            className="!px-2 !py-1 text-sm"
            data-action="save-quote-note"
            onClick={() => void run(() => researchApi.updateQuote(quote.id, draft))}
          >
            {t("common.save")}
          </Button>
        ) : null}
        <Button
          variant="ghost"
          className="!px-2 !py-1"
          data-action="copy-quote-text"
          title={t("research.copyText")}
          aria-label={t("research.copyText")}
          onClick={() => void navigator.clipboard?.writeText(quote.quote).catch(() => undefined)}
        >
          <Copy className="size-4" aria-hidden="true" />
        </Button>
        {quote.revision_count > 1 ? (
          <Button
            variant="ghost"
            className="!px-2 !py-1 text-sm"
            data-action="quote-versions"
            aria-expanded={versions !== null}
            onClick={() => void toggleVersions()}
          >
            {t("research.revisions", { count: quote.revision_count })}
          </Button>
        ) : null}
        {confirming ? (
          <InlineQuestion
            keys={question}
            buttonClassName="!px-2 !py-1 text-sm"
            yesAction="confirm-delete-quote"
            onYes={() => void run(() => researchApi.removeQuote(quote.id))}
          />
        ) : (
          <BinButton
            ref={question.ask}
            className="!px-2 !py-1"
            label={t("notes.delete")}
            data-action="delete-quote"
            onClick={() => setConfirming(true)}
          />
        )}
      </div>
      {versions !== null ? (
        <ul className="space-y-1 border-t border-slate-100 pt-2 text-sm text-slate-600" data-quote-versions="">
          {versions.map((version) => (
            <li key={version.id} data-quote-version="">
              {formatDateTime(version.created_at, i18n.language)}: {version.note === "" ? "—" : version.note}
            </li>
          ))}
        </ul>
      ) : null}
      {error !== null ? <Alert kind="error">{say(error)}</Alert> : null}
    </Card>
  );
}
