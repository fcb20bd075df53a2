import { Pencil, Plus, Trash } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { casesApi, type CaseFilter, type CaseStatus } from "../api";
import { Alert, Button, failed, useSay, type Said } from "../kit";
import { CaseDialog } from "./CaseDialog";
import { caseLabel } from "./caseLabels";
import { caseStatuses, caseStatusStyles } from "./CaseStatusBadge";
import { formatCalendarDate } from "./dates";
import type { Case } from "./types";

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
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [dialog, setDialog] = useState<"none" | "new" | "edit">("none");
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<Said | null>(null);

  const chosen = cases.find((c) => c.id === filter) ?? null;

  const choose = (value: string) => {
    setConfirming(false);
    setError(null);
    onFilter(value);
  };

  const remove = async (target: Case) => {
    try {
      await casesApi.remove(target.id);
      setConfirming(false);
      onFilter("all");
      onChanged();
    } catch (failure) {
      setError(failed(failure));
    }
  };

  const changeStatus = async (target: Case, status: CaseStatus) => {
    if (status === target.status) return;
    try {
      await casesApi.update(target.id, {
        title: target.title,
        reference: target.reference ?? "",
        description: target.description ?? "",
        status,
      });
      onChanged();
    } catch (failure) {
      setError(failed(failure));
    }
  };

  return (
    <div className="space-y-3" data-cases-bar="">
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm font-medium text-slate-600">{t("cases.cases")}:</span>
        <Chip label={t("cases.all")} value="all" filter={filter} onChoose={choose} />
        <Chip label={t("cases.general")} value="general" filter={filter} onChoose={choose} />
        {cases.map((c) => (
          <Chip
            key={c.id}
            label={caseLabel(c)}
            value={c.id}
            filter={filter}
            dot={caseStatusStyles[c.status]?.dot ?? caseStatusStyles.open.dot}
            onChoose={choose}
          />
        ))}
        <Button variant="ghost" className="!px-3 !py-1 text-sm" data-action="new-case" onClick={() => setDialog("new")}>
          <Plus className="size-4" aria-hidden="true" />
          {t("cases.new")}
        </Button>
      </div>

      {chosen ? (
        <div className="rounded-xl border border-slate-200 bg-white p-4" data-case-card={chosen.id}>
          <div className="flex flex-wrap items-start justify-between gap-2">
            <div className="min-w-0">
              <h2 className="font-semibold text-brand-900">{caseLabel(chosen)}</h2>
              <p className="text-sm text-slate-600" data-case-dates="">
                {chosen.reference ? `${t("cases.reference")}: ${chosen.reference} · ` : ""}
                {t("cases.openedOn", { date: formatCalendarDate(chosen.opened_on, i18n.language) })}
                {chosen.closed_on
                  ? ` · ${t("cases.closedOn", { date: formatCalendarDate(chosen.closed_on, i18n.language) })}`
                  : ""}
              </p>
              {chosen.description ? (
                <p className="mt-2 whitespace-pre-line text-sm text-slate-700">{chosen.description}</p>
              ) : null}
            </div>
            <div className="flex items-center gap-1">
              <Button variant="ghost" className="!px-3 !py-1.5 text-sm" data-action="edit-case" onClick={() => setDialog("edit")}>
                <Pencil className="size-4" aria-hidden="true" />
                {t("notes.edit")}
              </Button>
              {chosen.note_count + chosen.document_count === 0 ? (
                confirming ? (
                  <>
                    <Button
                      variant="secondary"
                      className="!px-3 !py-1.5 text-sm !text-red-700"
                      data-action="confirm-delete-case"
                      onClick={() => void remove(chosen)}
                    >
                      {t("notes.yes")}
                    </Button>
                    <Button variant="ghost" className="!px-3 !py-1.5 text-sm" onClick={() => setConfirming(false)}>
                      {t("notes.no")}
                    </Button>
                  </>
                ) : (
                  <Button
                    variant="ghost"
                    className="!px-3 !py-1.5 text-sm !text-red-700"
                    title={t("cases.deleteHint")}
                    aria-label={t("cases.deleteHint")}
                    data-action="delete-case"
                    onClick={() => setConfirming(true)}
                  >
                    <Trash className="size-4" aria-hidden="true" />
                  </Button>
                )
              ) : null}
            </div>
          </div>
          <div className="mt-3 flex flex-wrap items-center gap-2">
            <span className="text-sm text-slate-600">{t("cases.statusLabel")}:</span>
            {caseStatuses.map((value) => {
              const style = caseStatusStyles[value];
              const Icon = style.icon;
              const current = value === chosen.status;
              return (
                <button
                  key={value}
                  type="button"
                  aria-pressed={current}
                  data-status={value}
                  onClick={() => void changeStatus(chosen, value)}
                  className={`inline-flex cursor-pointer items-center gap-1.5 rounded-lg border px-2.5 py-1 text-sm ${
                    current ? `${style.classes} ring-2 ring-brand-500` : "border-slate-300 bg-white text-slate-700"
                  }`}
                >
                  <Icon className="size-4" aria-hidden="true" />
                  {t(style.label)}
                </button>
              );
            })}
          </div>
          {error !== null ? (
            <div className="mt-3">
              <Alert kind="error">{say(error)}</Alert>
            </div>
          ) : null}
        </div>
      ) : null}

      {dialog !== "none" ? (
        <CaseDialog
          archiveId={archiveId}
          existing={dialog === "edit" ? chosen : null}
          onCancel={() => setDialog("none")}
          onSaved={(saved) => {
            setDialog("none");
            onChanged(saved.id);
            onFilter(saved.id);
          }}
        />
      ) : null}
    </div>
  );
}
