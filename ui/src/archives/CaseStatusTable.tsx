import { useTranslation } from "react-i18next";
import { caseIdOfFilter, type CaseFilter } from "../api";
import { formatDateTime } from "../format";
import { Card } from "../kit";
import { caseLabelOrDeleted, type CaseName } from "./caseLabels";
import { CaseStatusBadge } from "./CaseStatusBadge";
import type { CaseStatusChange } from "./types";

export interface CaseStatusTableProps {
  changes: readonly CaseStatusChange[];
  cases: readonly CaseName[];
  caseFilter: CaseFilter;
}

/** The status timeline of the archive's cases (of the chosen case only, when one is chosen). */
export function CaseStatusTable({ changes, cases, caseFilter }: CaseStatusTableProps) {
  const { t, i18n } = useTranslation();
  const chosen = caseIdOfFilter(caseFilter);
  const rows = chosen === null ? changes : changes.filter((change) => change.case_id === chosen);
  return (
    <Card className="!p-4" data-case-statuses="">
      <h2 className="mb-3 font-semibold text-brand-900">
        {chosen === null
          ? t("history.statuses")
          : t("history.statusOf", { case: caseLabelOrDeleted(cases, chosen, t) })}
      </h2>
      {rows.length === 0 ? (
        <p className="text-sm text-slate-500">{t("history.noStatuses")}</p>
      ) : (
        <table className="w-full text-left text-sm">
          <thead className="text-slate-500">
            <tr>
              <th className="py-1 pr-3 font-medium">{t("history.date")}</th>
              {chosen === null ? <th className="py-1 pr-3 font-medium">{t("history.case")}</th> : null}
              <th className="py-1 pr-3 font-medium">{t("history.previousStatus")}</th>
              <th className="py-1 font-medium">{t("history.newStatus")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((change, index) => (
              <tr key={`${change.case_id}-${change.at}-${index}`} className="border-t border-slate-100">
                <td className="py-1.5 pr-3 whitespace-nowrap">{formatDateTime(change.at, i18n.language)}</td>
                {chosen === null ? <td className="py-1.5 pr-3">{caseLabelOrDeleted(cases, change.case_id, t)}</td> : null}
                <td className="py-1.5 pr-3">
                  {change.from === null ? (
                    <span className="text-slate-500">{t("history.caseCreated")}</span>
                  ) : (
                    <CaseStatusBadge status={change.from} />
                  )}
                </td>
                <td className="py-1.5">
                  <span aria-hidden="true" className="mr-1.5 text-slate-400">
                    →
                  </span>
                  <CaseStatusBadge status={change.to} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}
