import { ExternalLink } from "lucide-react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { formatFiledDate } from "./citation";
import type { SavedFiling } from "./types";

export interface SavedHitLinksProps {
  hit: unknown;
}

function filingsOf(hit: unknown): SavedFiling[] | null {
  if (typeof hit !== "object" || hit === null) return null;
  const documents = (hit as { documents?: unknown }).documents;
  return Array.isArray(documents) ? (documents as SavedFiling[]) : null;
}

/** The filings of a saved docket, each with a link to its PDF when the archive has it. */
export function SavedHitLinks({ hit }: SavedHitLinksProps) {
  const { t, i18n } = useTranslation();
  const filings = filingsOf(hit);
  if (filings === null) return null;
  return (
    <ul className="divide-y divide-slate-100 rounded-lg border border-slate-200 bg-white" data-saved-filings="">
      {filings.map((filing, index) => (
        <li key={`${filing.id}-${index}`} className="flex items-start gap-3 px-3 py-2" data-filing={filing.id}>
          <span className="w-12 shrink-0 text-right font-mono text-sm text-slate-500" data-filing-number="">
            {filing.document_number || filing.entry_number || "—"}
          </span>
          <div className="min-w-0 flex-1">
            <p className="text-slate-800" data-filing-description="">
              {filing.description ? filing.description : t("research.untitled")}
            </p>
            {filing.entry_date ? (
              <p className="text-xs text-slate-500">{formatFiledDate(filing.entry_date, i18n.language)}</p>
            ) : null}
          </div>
          {filing.available && filing.pdf_path ? (
            <button
              type="button"
              className="cursor-pointer rounded p-1 text-brand-700 hover:bg-brand-50"
              aria-label={t("research.openPdf")}
              title={t("research.openPdf")}
              data-action="open-filing"
              onClick={() => void researchApi.openLink("courtlistener_storage", filing.pdf_path).catch(() => undefined)}
            >
              <ExternalLink className="size-4" aria-hidden="true" />
            </button>
          ) : null}
        </li>
      ))}
    </ul>
  );
}
