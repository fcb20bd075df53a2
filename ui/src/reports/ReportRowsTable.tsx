// The session detail of the report: one page of its rows, and the buttons that move through
// the pages when the report has more rows than one page holds.

import { Pencil } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Figure } from "../api/types";
import { figureText, formatMinutes, formatReportDuration, formatStoredTime, revisionTypeName } from "../format";
import { isEnglish } from "../i18n/lang";
import { Badge, Button, Card } from "../kit";
import { figure, reportTable } from "./tables";
import type { ReportAnswer, ReportRow } from "./types";

/** How many rows one page of the report shows. */
export const reportPageSize = 200;

// Charged otherwise than the rates give; not known of a damaged figure.
const adjusted = (row: ReportRow) =>
  row.amount_cents !== "damaged" && row.rate_amount_cents !== "damaged" && row.amount_cents !== row.rate_amount_cents;

interface ReportRowsTableProps {
  answer: ReportAnswer;
  onEdit: (row: ReportRow) => void;
  onPage: (offset: number) => void;
  money: (cents: number, currency: string) => string;
}

export function ReportRowsTable({ answer, onEdit, onPage, money }: ReportRowsTableProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const english = isEnglish(language);
  const count = answer.total.sessions;
  const number = new Intl.NumberFormat(language);
  const amount = (cents: Figure, currency: string) => figureText(cents, language, (n) => money(n, currency));
  const caseNumber = (value: Figure) => figureText(value, language, String);

  return (
    <Card>
      <h2 className="mb-3 text-lg font-semibold">{t("reports.detail")}</h2>
      <div className="overflow-x-auto">
        <table className={`w-full min-w-[900px] ${reportTable}`}>
          <thead>
            <tr className="text-left text-slate-500">
              <th>{t("history.date")}</th>
              <th>{t("reports.client")}</th>
              <th>{t("history.case")}</th>
              <th>{t("history.type")}</th>
              <th className="text-right">{t("history.duration")}</th>
              <th className="text-right">{t("reports.rate")}</th>
              <th>{t("history.summary")}</th>
              <th className="text-right">{t("history.amount")}</th>
            </tr>
          </thead>
          <tbody>
            {answer.rows.map((row) => (
              <tr key={row.session_id} className="border-t border-slate-100 align-top" data-report-row={row.session_id}>
                <td className="whitespace-nowrap">{formatStoredTime(row.opened_at, language)}</td>
                <td>{row.archive_name}</td>
                <td>{row.case_number !== null ? `#${caseNumber(row.case_number)} ${row.case_title ?? ""}` : t("cases.general")}</td>
                <td>
                  {row.lines.length > 1 ? (
                    <ul>
                      {row.lines.map((line, i) => (
                        <li key={i}>
                          {revisionTypeName(line, language)} · {figureText(line.billed_minutes, language, formatMinutes)}
                        </li>
                      ))}
                    </ul>
                  ) : english ? (
                    row.revision_type_name_en
                  ) : (
                    row.revision_type_name_es
                  )}
                  {row.recovered ? <Badge tone="amber">{t("history.recovered")}</Badge> : null}
                </td>
                <td className={figure}>{figureText(row.duration_s, language, formatReportDuration)}</td>
                <td className={figure}>
                  {row.lines.map((line, i) => (
                    <div key={i}>{line.pricing === "hourly" ? `${amount(line.rate_cents, row.currency)}/h` : t("rates.flat")}</div>
                  ))}
                </td>
                <td>{row.summary}</td>
                <td className={figure}>
                  <div data-amount>{amount(row.amount_cents, row.currency)}</div>
                  {adjusted(row) ? (
                    <div className="text-xs text-amber-700" data-by-rates>
                      {t("reports.byRates", { amount: amount(row.rate_amount_cents, row.currency) })}
                    </div>
                  ) : null}
                  <button
                    type="button"
                    className="mt-1 inline-flex items-center gap-1 text-xs text-brand-700"
                    title={t("reports.editAmount")}
                    data-edit-amount={row.session_id}
                    onClick={() => onEdit(row)}
                  >
                    <Pencil className="size-3" aria-hidden="true" />
                    {row.edit_count > 0 ? t("history.edited", { count: row.edit_count }) : t("reports.editAmount")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {count > reportPageSize ? (
        <nav className="mt-3 flex flex-wrap items-center justify-end gap-3 text-sm" data-report-pager>
          <span className="text-slate-600" data-page-range>
            {t("reports.pageRange", {
              first: number.format(answer.rows.length > 0 ? answer.offset + 1 : answer.offset),
              last: number.format(answer.offset + answer.rows.length),
              total: number.format(count),
            })}
          </span>
          <Button
            variant="secondary"
            data-page="previous"
            disabled={answer.offset === 0}
            onClick={() => onPage(Math.max(0, answer.offset - reportPageSize))}
          >
            {t("reports.previousPage")}
          </Button>
          <Button
            variant="secondary"
            data-page="next"
            disabled={answer.offset + reportPageSize >= count}
            onClick={() => onPage(answer.offset + reportPageSize)}
          >
            {t("reports.nextPage")}
          </Button>
        </nav>
      ) : null}
    </Card>
  );
}
