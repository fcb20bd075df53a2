// The quote chosen in an opinion text: the bar that shows it with its copy and save buttons,
// and the dialog that saves it with a note.

import { Copy } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, ScrollRegion, TextArea, beginning, said, useSay } from "../kit";
import type { QuoteChoice } from "./useQuoteChoice";

const PREVIEW = 140;

export function QuoteBar({ pending, canSave, onSave }: { pending: string; canSave: boolean; onSave: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="sticky bottom-2 flex flex-wrap items-center gap-2 rounded-lg border border-brand-200 bg-brand-50 p-2" data-quote-bar="">
      <span className="min-w-0 flex-1 truncate text-sm text-slate-700" data-quote-preview="">
        {pending.length > PREVIEW ? `${pending.slice(0, PREVIEW)}…` : pending}
      </span>
      {canSave ? (
        <Button data-action="save-quote" onClick={onSave}>
          {t("research.saveQuote")}
        </Button>
      ) : null}
      <Button
        variant="secondary"
        data-action="copy-quote"
        onClick={() => void navigator.clipboard?.writeText(pending).catch(() => undefined)}
      >
        <Copy className="size-4" aria-hidden="true" />
        {t("research.copyText")}
      </Button>
    </div>
  );
}

/** Saves the quote with a note; leaving with a note typed asks first, as every dialog does. */
export function QuoteDialog({ pending, quote }: { pending: string; quote: QuoteChoice }) {
  const { t } = useTranslation();
  const say = useSay();
  const { saving } = quote;
  const { requestClose, prompt } = useDiscardGuard(quote.note.trim() !== "" && !saving, quote.discardDialog, undefined, {
    typed: () => [{ place: said("takenFolder.quoteNote", { start: beginning(pending) }), text: quote.note }],
  });
  return (
    // Saved, the quote empties the bar that opened the dialog: focus goes back to the text it was chosen in.
    <Modal onClose={saving ? undefined : requestClose} focusInstead={() => quote.textRef.current}>
      <div className="space-y-3" data-quote-dialog="">
        <h2 className="text-lg font-semibold text-brand-900">{t("research.saveQuote")}</h2>
        <ScrollRegion label={t("research.quoteText")} className="max-h-48 overflow-auto">
          <blockquote className="border-l-4 border-slate-300 pl-3 font-serif text-slate-700">{pending}</blockquote>
        </ScrollRegion>
        <TextArea
          label={t("research.quoteNote")}
          name="quote-note"
          rows={4}
          placeholder={t("research.quoteNotePlaceholder")}
          value={quote.note}
          onChange={(event) => quote.setNote(event.target.value)}
        />
        {quote.dialogError !== null ? <Alert kind="error">{say(quote.dialogError)}</Alert> : null}
        <div className="flex justify-end gap-2">
          <Button variant="secondary" disabled={saving} onClick={requestClose}>
            {t("common.cancel")}
          </Button>
          <Button disabled={saving} data-action="confirm-quote" onClick={() => void quote.save()}>
            {t("common.save")}
          </Button>
        </div>
      </div>
      {prompt}
    </Modal>
  );
}
