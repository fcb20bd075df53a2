import { useTranslation } from "react-i18next";
import { formatDateTime } from "../format";
import { changeEntries } from "./billing";
import type { SessionRevision } from "./types";

export interface ChangeLogProps {
  /** Newest first, as the backend answers them. */
  revisions: readonly SessionRevision[];
  currency: string;
}

/** The corrections of a session: when, what changed from what to what, and why. */
export function ChangeLog({ revisions, currency }: ChangeLogProps) {
  const { t, i18n } = useTranslation();
  if (revisions.length === 0) {
    return (
      <p className="text-sm text-slate-500" data-change-log="empty">
        {t("sessionEdit.noChanges")}
      </p>
    );
  }
  return (
    <ol className="space-y-3" data-change-log={revisions.length}>
      {revisions.map((revision) => (
        <li key={revision.id} className="rounded-lg border border-slate-200 px-3 py-2 text-sm" data-revision={revision.id}>
          <div className="text-xs text-slate-500">{formatDateTime(revision.edited_at, i18n.language)}</div>
          <ul className="mt-1 space-y-0.5">
            {changeEntries(revision.before, revision.after, currency, i18n.language).map((entry, index) => (
              <li key={index} data-change={entry.labelIsKey ? entry.label : "line"}>
                <span className="text-slate-600">{entry.labelIsKey ? t(entry.label) : entry.label}</span>
                {": "}
                <s className="text-slate-400">{entry.from}</s>
                {" → "}
                <span className="font-medium text-slate-900">{entry.to}</span>
              </li>
            ))}
          </ul>
          {revision.reason ? <p className="mt-1 text-slate-600 italic">“{revision.reason}”</p> : null}
        </li>
      ))}
    </ol>
  );
}
