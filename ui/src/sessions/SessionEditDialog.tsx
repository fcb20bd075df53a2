// The correction dialog of a closed session: its types of work, the billed time and price of
// each, its description, and the reason for the change; below, the session's change log.
// Prices are suggested locally from the rate the line was billed at (or the type's current
// rate for a type new to the session); what the boxes read is what is sent.

import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { formatDateTime, formatMinutes, formatMoney } from "../format";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextArea, TextField, useSay } from "../kit";
import { sessionCurrency } from "./billing";
import { ChangeLog } from "./ChangeLog";
import { EditLineCard } from "./EditLineCard";
import type { Session } from "./types";
import { useSessionEdit } from "./useSessionEdit";

export interface SessionEditDialogProps {
  session: Session;
  onClose: () => void;
  onSaved: (session: Session) => void;
}

export function SessionEditDialog({ session, onClose, onSaved }: SessionEditDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const language = i18n.language;
  const currency = sessionCurrency(session);
  const edit = useSessionEdit(session, onClose, onSaved);
  const { lines } = edit;
  const money = (cents: number) => formatMoney(cents, currency, language);

  return (
    <Modal wide onClose={edit.requestClose}>
      <div data-session-edit-dialog={session.id}>
        <h2 className="text-xl font-semibold text-brand-900">{t("sessionEdit.title")}</h2>
        <p className="mt-1 text-sm text-slate-600">{formatDateTime(session.opened_at, language)}</p>

        <div className="mt-4 space-y-3">
          {lines.map((line) => (
            <EditLineCard
              key={line.key}
              line={line}
              stored={edit.stored}
              types={edit.types}
              choices={edit.choicesFor(line)}
              currency={currency}
              money={money}
              onRemove={lines.length > 1 ? () => edit.removeLine(line.key) : undefined}
              onUpdate={(patch) => edit.update(line.key, patch)}
              onRecalculate={() => edit.recalculate(line.key)}
              onChooseType={(typeId) => edit.chooseType(line.key, typeId)}
            />
          ))}
          <div className="flex flex-wrap items-center justify-between gap-3">
            <Button variant="secondary" data-action="add-line" disabled={!edit.canAdd} onClick={edit.addLine}>
              <Plus className="size-4" aria-hidden="true" />
              {t("sessionEdit.addType")}
            </Button>
            {lines.length > 1 ? (
              <span className="font-medium tabular-nums" data-edit-total>
                {t("sessionEdit.total", { time: formatMinutes(edit.totalMinutes), amount: money(edit.totalCents) })}
              </span>
            ) : null}
          </div>

          <TextArea
            label={t("sessionEdit.summary")}
            rows={3}
            data-field="summary"
            value={edit.summary}
            onChange={(event) => edit.setSummary(event.target.value)}
          />
          <TextField
            label={t("sessionEdit.reason")}
            placeholder={t("sessionEdit.reasonHint")}
            data-field="reason"
            value={edit.reason}
            onChange={(event) => edit.setReason(event.target.value)}
          />
          {edit.error ? (
            <div data-edit-error>
              <Alert kind="error">{say(edit.error)}</Alert>
            </div>
          ) : null}
          <div className="flex justify-end gap-2">
            <Button variant="ghost" data-action="cancel" onClick={edit.requestClose}>
              {t("common.cancel")}
            </Button>
            <Button data-action="save-session-edit" disabled={edit.saving} onClick={() => void edit.save()}>
              {t("common.save")}
            </Button>
          </div>
        </div>

        <hr className="my-6 border-slate-200" />
        <h3 className="mb-2 font-semibold text-brand-900">{t("sessionEdit.changeLog")}</h3>
        <ChangeLog revisions={edit.revisions} currency={currency} />
      </div>
      {edit.prompt}
    </Modal>
  );
}
