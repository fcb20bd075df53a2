import { useTranslation } from "react-i18next";
import { formatDateTime } from "../format";
import { Card } from "../kit";
import { activityLineTexts, type CaseRef, type EventEntry } from "./labels";

export interface ActivityListProps {
  /** The archive's entries as answered, newest first. */
  entries: readonly EventEntry[];
  /** The archive's cases, to name the case of case entries. */
  cases: readonly CaseRef[];
}

/** The activity section of the history tab: one line per entry, time and label. */
export function ActivityList({ entries, cases }: ActivityListProps) {
  const { t, i18n } = useTranslation();
  const exists = (key: string) => i18n.exists(key);
  return (
    <Card>
      <h2 className="mb-3 font-semibold text-brand-900">{t("history.activity")}</h2>
      <ol className="space-y-1.5 text-sm">
        {entries.map((entry) => {
          const { label, caseSuffix } = activityLineTexts(entry, cases, t, exists);
          return (
            <li key={entry.seq} className="flex gap-3">
              <span className="w-44 shrink-0 text-slate-500">{formatDateTime(entry.at, i18n.language)}</span>
              <span className="min-w-0">
                {label}
                {caseSuffix !== null ? (
                  <span data-log-case="" className="text-slate-500">
                    {caseSuffix}
                  </span>
                ) : null}
              </span>
            </li>
          );
        })}
      </ol>
    </Card>
  );
}
