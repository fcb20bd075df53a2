// The card of the case chosen in the cases bar: its name, reference, dates and description, its
// edit and (while it holds nothing) delete, and the buttons of its status.

import { Pencil } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CaseStatus } from "../api";
import { Alert, BinButton, Button, useSay, type Said } from "../kit";
import { InlineQuestion, useInlineQuestion } from "../lists";
import { caseLabel } from "./caseLabels";
import { CaseStatusButtons } from "./CaseStatusButtons";
import { formatCalendarDate } from "./dates";
import type { Case } from "./types";

export interface CaseCardProps {
  chosen: Case;
  confirming: boolean;
  error: Said | null;
  onConfirming: (confirming: boolean) => void;
  onEdit: () => void;
  onRemove: () => void;
  onStatus: (status: CaseStatus) => void;
}

export function CaseCard({ chosen, confirming, error, onConfirming, onEdit, onRemove, onStatus }: CaseCardProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const question = useInlineQuestion(confirming, () => onConfirming(false));
  return (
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
          <Button variant="ghost" className="!px-3 !py-1.5 text-sm" data-action="edit-case" onClick={onEdit}>
            <Pencil className="size-4" aria-hidden="true" />
            {t("notes.edit")}
          </Button>
          {chosen.note_count + chosen.document_count === 0 ? (
            confirming ? (
              <InlineQuestion
                keys={question}
                buttonClassName="!px-3 !py-1.5 text-sm"
                yesClassName="!text-red-700"
                yesAction="confirm-delete-case"
                onYes={onRemove}
              />
            ) : (
              <BinButton
                ref={question.ask}
                className="!px-3 !py-1.5 text-sm !text-red-700"
                label={t("cases.deleteHint")}
                data-action="delete-case"
                onClick={() => onConfirming(true)}
              />
            )
          ) : null}
        </div>
      </div>
      <div className="mt-3 flex flex-wrap items-center gap-2">
        <span className="text-sm text-slate-600">{t("cases.statusLabel")}:</span>
        <CaseStatusButtons current={chosen.status} onChoose={onStatus} padding="px-2.5 py-1" />
      </div>
      {error !== null ? (
        <div className="mt-3">
          <Alert kind="error">{say(error)}</Alert>
        </div>
      ) : null}
    </div>
  );
}
