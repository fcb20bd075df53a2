// The report's change log: every correction of its sessions, and beside the heading how many
// rows were charged otherwise than their rates give and by how much, over the whole report.

import { useTranslation } from "react-i18next";
import { figureMark, formatDateTime } from "../format";
import { Card } from "../kit";
import { changeEntries } from "../sessions";
import { reportTable } from "./tables";
import type { ReportAnswer } from "./types";

interface ChangeLogCardProps {
  answer: ReportAnswer;
  money: (cents: number, currency: string) => string;
}

export function ChangeLogCard({ answer, money }: ChangeLogCardProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const { sessions: adjustedCount, differences } = answer.adjusted;
  const differenceText = Object.entries(differences)
    .map(([currency, cents]) =>
      typeof cents === "number"
        ? `${cents > 0 ? "+" : cents < 0 ? "\u2212" : ""}${money(Math.abs(cents), currency)}`
        : figureMark(cents, language),
    )
    .join(" + ");

  return (
    <Card data-report-changes={answer.changes.length}>
      <div className="mb-3 flex flex-wrap items-baseline justify-between gap-2">
        <h2 className="text-lg font-semibold">
          {t("reports.changes")} ({answer.changes.length})
        </h2>
        {adjustedCount > 0 ? (
          <span className="text-sm text-amber-700" data-adjusted-summary>
            {t("reports.adjustedSummary", { count: adjustedCount })} {differenceText}
          </span>
        ) : null}
      </div>
      {answer.changes.length === 0 ? (
        <p className="text-sm text-slate-500">{t("reports.noChanges")}</p>
      ) : (
        <table className={`w-full ${reportTable}`}>
          <thead>
            <tr className="text-left text-slate-500">
              <th>{t("reports.changedOn")}</th>
              <th>{t("reports.client")}</th>
              <th>{t("reports.session")}</th>
              <th>{t("reports.whatChanged")}</th>
              <th>{t("reports.reason")}</th>
            </tr>
          </thead>
          <tbody>
            {answer.changes.map((change) => (
              <tr key={change.revision.id} className="border-t border-slate-100 align-top" data-change-row={change.revision.id}>
                <td>{formatDateTime(change.revision.edited_at, language)}</td>
                <td>{change.archive_name}</td>
                <td>{formatDateTime(change.opened_at, language)}</td>
                <td>
                  <ul>
                    {changeEntries(change.revision.before, change.revision.after, change.currency, language).map((entry, i) => (
                      <li key={i}>
                        <span className="text-slate-500">{entry.labelIsKey ? t(entry.label) : entry.label}:</span>{" "}
                        <s className="text-slate-400">{entry.from}</s>
                        {" → "}
                        <span className="font-semibold">{entry.to}</span>
                      </li>
                    ))}
                  </ul>
                </td>
                <td className="italic">{change.revision.reason}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}
