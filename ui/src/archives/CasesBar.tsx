// The strip of case chips above the tabs of an open archive, with the chosen case's card and
// the dialog of a new or edited case.

import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CaseFilter } from "../api";
import { Button } from "../kit";
import { CaseCard } from "./CaseCard";
import { CaseDialog } from "./CaseDialog";
import { caseLabel } from "./caseLabels";
import { caseStatusStyles } from "./CaseStatusBadge";
import type { Case } from "./types";
import { useCasesBar } from "./useCasesBar";

export interface CasesBarProps {
  archiveId: string;
  cases: readonly Case[];
  filter: CaseFilter;
  onFilter: (filter: CaseFilter) => void;
  /** Asks the archive view to read the cases again (with the case saved, when there is one). */
  onChanged: (caseId?: string) => void;
}

function Chip({
  label,
  value,
  filter,
  dot,
  onChoose,
}: {
  label: string;
  value: string;
  filter: CaseFilter;
  dot?: string;
  onChoose: (value: string) => void;
}) {
  const chosen = value === filter;
  return (
    <button
      type="button"
      aria-pressed={chosen}
      data-case-chip={value}
      onClick={() => onChoose(value)}
      className={`inline-flex cursor-pointer items-center gap-1.5 rounded-full border px-3 py-1 text-sm ${
        chosen ? "border-brand-700 bg-brand-700 text-white" : "border-slate-300 bg-white text-slate-700 hover:bg-brand-50"
      }`}
    >
      {label}
      {dot ? <span className={`size-2 rounded-full ${dot}`} aria-hidden="true" /> : null}
    </button>
  );
}

/** The strip of case chips above the tabs of an open archive, with the chosen case's card. */
export function CasesBar({ archiveId, cases, filter, onFilter, onChanged }: CasesBarProps) {
  const { t } = useTranslation();
  const bar = useCasesBar(onFilter, onChanged);
  const chosen = cases.find((c) => c.id === filter) ?? null;

  return (
    <div className="space-y-3" data-cases-bar="">
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm font-medium text-slate-600">{t("cases.cases")}:</span>
        <Chip label={t("cases.all")} value="all" filter={filter} onChoose={bar.choose} />
        <Chip label={t("cases.general")} value="general" filter={filter} onChoose={bar.choose} />
        {cases.map((c) => (
          <Chip
            key={c.id}
            label={caseLabel(c)}
            value={c.id}
            filter={filter}
            dot={caseStatusStyles[c.status]?.dot ?? caseStatusStyles.open.dot}
            onChoose={bar.choose}
          />
        ))}
        <Button variant="ghost" className="!px-3 !py-1 text-sm" data-action="new-case" onClick={() => bar.setDialog("new")}>
          <Plus className="size-4" aria-hidden="true" />
          {t("cases.new")}
        </Button>
      </div>

      {chosen ? (
        <CaseCard
          chosen={chosen}
          confirming={bar.confirming}
          error={bar.error}
          onConfirming={bar.setConfirming}
          onEdit={() => bar.setDialog("edit")}
          onRemove={() => void bar.remove(chosen)}
          onStatus={(status) => void bar.changeStatus(chosen, status)}
        />
      ) : null}

      {bar.dialog !== "none" ? (
        <CaseDialog
          archiveId={archiveId}
          existing={bar.dialog === "edit" ? chosen : null}
          onCancel={() => bar.setDialog("none")}
          onSaved={(saved) => bar.saved(saved.id)}
        />
      ) : null}
    </div>
  );
}
