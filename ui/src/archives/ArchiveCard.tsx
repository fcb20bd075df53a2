// One client archive on the home view: photo, name, kind and reference, active cases, the last
// opening, notes and what was billed; with a check mark while archives are being selected.

import { Briefcase, Check, Clock, Receipt, StickyNote } from "lucide-react";
import { useTranslation } from "react-i18next";
import { figureText, formatDate, formatMoney } from "../format";
import { Badge } from "../kit";
import { ArchivePhoto } from "./ArchivePhoto";
import type { ArchiveSummary } from "./types";

export interface ArchiveCardProps {
  row: ArchiveSummary;
  selecting: boolean;
  selected: boolean;
  currency: string;
  onClick: () => void;
}

export function ArchiveCard({ row, selecting, selected, currency, onClick }: ArchiveCardProps) {
  const { t, i18n } = useTranslation();
  return (
    <button
      type="button"
      data-archive-card={row.id}
      aria-pressed={selecting ? selected : undefined}
      onClick={onClick}
      className={`flex cursor-pointer items-center gap-3 rounded-2xl border bg-white p-4 text-left shadow-sm hover:border-brand-500 ${
        selected ? "border-brand-700 ring-2 ring-brand-200" : "border-slate-200"
      }`}
    >
      {selecting ? (
        <span
          aria-hidden="true"
          className={`inline-flex size-5 shrink-0 items-center justify-center rounded border ${
            selected ? "border-brand-700 bg-brand-700 text-white" : "border-slate-300 bg-white"
          }`}
        >
          {selected ? <Check className="size-4" /> : null}
        </span>
      ) : null}
      <ArchivePhoto archiveId={row.id} kind={row.kind} hasPhoto={row.has_photo} size="md" />
      <span className="min-w-0 flex-1">
        <span className="block truncate font-semibold text-brand-900">{row.display_name}</span>
        <span className="block truncate text-sm text-slate-500">
          {t(`kind.${row.kind}`)}
          {row.reference ? ` · ${row.reference}` : ""}
        </span>
        <span className="mt-1 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-slate-500">
          {row.active_cases > 0 ? (
            <Badge tone="green" icon={Briefcase}>
              {t("home.activeCases", { count: row.active_cases })}
            </Badge>
          ) : null}
          <span className="inline-flex items-center gap-1">
            <Clock className="size-3.5" aria-hidden="true" />
            {row.last_opened_at
              ? t("home.lastOpened", { date: formatDate(row.last_opened_at, i18n.language) })
              : t("home.neverOpened")}
          </span>
          <span className="inline-flex items-center gap-1">
            <StickyNote className="size-3.5" aria-hidden="true" />
            {t("home.notesCount", { count: row.note_count })}
          </span>
          {typeof row.billed_cents !== "number" || row.billed_cents > 0 ? (
            <span className="inline-flex items-center gap-1" data-billed>
              <Receipt className="size-3.5" aria-hidden="true" />
              {t("home.billed", {
                amount: figureText(row.billed_cents, i18n.language, (cents) =>
                  formatMoney(cents, currency, i18n.language),
                ),
              })}
            </span>
          ) : null}
        </span>
      </span>
    </button>
  );
}
