// The report's answer on screen: the four total cards, the totals by client, one page of the
// session detail and the change log.

import { useTranslation } from "react-i18next";
import { figureText, formatMinutes, formatReportDuration } from "../format";
import { Card } from "../kit";
import { ChangeLogCard } from "./ChangeLogCard";
import { formatAmounts } from "./periods";
import { ReportRowsTable } from "./ReportRowsTable";
import { figure, reportTable } from "./tables";
import type { ReportAnswer, ReportRow } from "./types";

interface ReportBodyProps {
  answer: ReportAnswer;
  clientChosen: boolean;
  onClient: (archiveId: string) => void;
  onEdit: (row: ReportRow) => void;
  onPage: (offset: number) => void;
  money: (cents: number, currency: string) => string;
}

export function ReportBody({ answer, clientChosen, onClient, onEdit, onPage, money }: ReportBodyProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const { total } = answer;
  const cards = [
    ["totalBilled", formatAmounts(total.amounts, language)],
    ["timeWorked", figureText(total.duration_s, language, formatReportDuration)],
    ["timeBilled", figureText(total.billed_minutes, language, formatMinutes)],
    ["sessions", String(total.sessions)],
  ] as const;

  return (
    <>
      <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
        {cards.map(([key, value]) => (
          <Card key={key} data-card={key}>
            <div className="text-sm text-slate-500">{t(`reports.${key}`)}</div>
            <div className="mt-1 text-2xl font-semibold text-slate-900">{value}</div>
          </Card>
        ))}
      </div>

      {total.sessions === 0 ? (
        <Card data-report-empty>{t("reports.empty")}</Card>
      ) : (
        <>
          {!clientChosen && answer.by_archive.length > 1 ? (
            <Card data-report-clients>
              <h2 className="mb-3 text-lg font-semibold">{t("reports.byClient")}</h2>
              <table className={`w-full ${reportTable}`}>
                <tbody>
                  {answer.by_archive.map((group) => (
                    <tr key={group.key} className="border-t border-slate-100" data-client-row={group.key}>
                      <td>
                        <button type="button" className="text-brand-700 underline" onClick={() => onClient(group.key)}>
                          {group.label_es}
                        </button>
                      </td>
                      <td>{t("reports.sessionsCount", { count: group.sessions })}</td>
                      <td className={figure}>{figureText(group.duration_s, language, formatReportDuration)}</td>
                      <td className={`${figure} font-semibold`}>{formatAmounts(group.amounts, language)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </Card>
          ) : null}

          <ReportRowsTable answer={answer} onEdit={onEdit} onPage={onPage} money={money} />

          <ChangeLogCard answer={answer} money={money} />
        </>
      )}
    </>
  );
}
