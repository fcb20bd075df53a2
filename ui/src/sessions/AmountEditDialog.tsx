// Changes only the amount charged for each line of a closed session, with a reason; the rate
// of each line gives the suggested amount. Opened from a session row of the reports screen.

import { useTranslation } from "react-i18next";
import type { Figure } from "../api/types";
import { figureText, formatDateTime, formatMoney } from "../format";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextField, useSay } from "../kit";
import { AmountTable } from "./AmountTable";
import { sessionCurrency } from "./billing";
import { ChangeLog } from "./ChangeLog";
import { useAmountEdit } from "./useAmountEdit";

export interface AmountEditDialogProps {
  sessionId: string;
  archiveId: string;
  /** The client's name, shown above the table. */
  clientName: string;
  onClose: () => void;
  onSaved: () => void;
}

export function AmountEditDialog({ sessionId, archiveId, clientName, onClose, onSaved }: AmountEditDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const language = i18n.language;
  const edit = useAmountEdit(sessionId, archiveId, onClose, onSaved);
  const currency = edit.session ? sessionCurrency(edit.session) : "USD";
  const money = (cents: Figure) => figureText(cents, language, (n) => formatMoney(n, currency, language));

  return (
    <Modal wide onClose={edit.saving ? undefined : edit.requestClose}>
      <div data-amount-dialog={sessionId}>
        <h2 className="text-xl font-semibold text-brand-900">{t("amountEdit.title")}</h2>
        {edit.session ? (
          <p className="mt-1 text-sm text-slate-600">
            {clientName} · {formatDateTime(edit.session.opened_at, language)}
          </p>
        ) : null}
        <p className="mt-2 text-sm text-slate-600">{t("amountEdit.hint")}</p>

        {edit.session ? (
          <div className="mt-4 overflow-x-auto">
            <AmountTable edit={edit} currency={currency} money={money} />
          </div>
        ) : null}

        <div className="mt-4 space-y-3">
          <TextField
            label={t("sessionEdit.reason")}
            placeholder={t("amountEdit.reasonHint")}
            data-field="reason"
            value={edit.reason}
            onChange={(event) => edit.setReason(event.target.value)}
            onKeyDown={(event) => {
              // Enter in the reason saves, as the save button does.
              if (event.key !== "Enter") return;
              event.preventDefault();
              if (!edit.saving && edit.session) void edit.save();
            }}
          />
          {edit.error ? (
            <div data-amount-error>
              <Alert kind="error">{say(edit.error)}</Alert>
            </div>
          ) : null}
          <div className="flex justify-end gap-2">
            <Button variant="ghost" data-action="cancel" disabled={edit.saving} onClick={edit.requestClose}>
              {t("common.cancel")}
            </Button>
            <Button data-action="save-amounts" disabled={edit.saving || !edit.session} onClick={() => void edit.save()}>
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
