// The billing report: a period, optionally a client, one of its cases and some types of work;
// the totals, the totals by client, the sessions a page at a time and the corrections; a row's
// amount corrected in place; and the same filter exported as a PDF or CSV file.

import { useTranslation } from "react-i18next";
import { formatMoney } from "../format";
import { ofClient, TypedPlaceScope } from "../frame/heldWork";
import { Alert, Button, useSay } from "../kit";
import { AmountEditDialog } from "../sessions";
import { ReportBody } from "./ReportBody";
import { ReportFilterCard } from "./ReportFilterCard";
import { useReportsScreen } from "./useReportsScreen";

export function ReportsScreen() {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const say = useSay();
  const r = useReportsScreen();
  const money = (cents: number, currency: string) => formatMoney(cents, currency, language);

  return (
    <div className="mx-auto max-w-6xl space-y-6 p-6" data-view="reports">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="text-3xl font-semibold text-brand-900">{t("reports.title")}</h1>
        <div className="flex gap-2">
          <Button variant="secondary" disabled={!r.exportReady} data-export="pdf" onClick={() => void r.exportAs(false)}>
            ⤓ PDF
          </Button>
          <Button variant="secondary" disabled={!r.exportReady} data-export="csv" onClick={() => void r.exportAs(true)}>
            ⤓ CSV (Excel)
          </Button>
        </div>
      </div>

      <ReportFilterCard r={r} />

      {r.message ? <Alert kind={r.message.kind}>{say(r.message.text)}</Alert> : null}
      {r.period === null ? <Alert kind="error">{t("reports.badRange")}</Alert> : null}

      {r.answer ? (
        <ReportBody
          answer={r.answer}
          clientChosen={r.client !== null}
          onClient={(id) => void r.chooseClientById(id)}
          onEdit={r.setEditing}
          onPage={r.showPage}
          money={money}
        />
      ) : null}

      {r.editing ? (
        <TypedPlaceScope place={ofClient(r.editing.archive_name)}>
          <AmountEditDialog
            sessionId={r.editing.session_id}
            archiveId={r.editing.archive_id}
            clientName={r.editing.archive_name}
            onClose={() => r.setEditing(null)}
            onSaved={r.amountSaved}
          />
        </TypedPlaceScope>
      ) : null}
    </div>
  );
}
