// The sessions section of an archive's history tab: every session, newest first, with its
// duration, types of work, case, description and amount, the totals per currency, and the
// way into the correction dialog.

import type { ReactNode } from "react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { caseLabel } from "../archives/caseLabels";
import type { Figure } from "../api/types";
import { figureNumber, figureText, formatDuration, formatMinutes, formatMoney, formatStoredTime } from "../format";
import { Badge } from "../kit";
import { sessionCurrency, totalsByCurrency, typeNameIn } from "./billing";
import { SessionEditDialog } from "./SessionEditDialog";
import type { CaseChoice, Session } from "./types";

export interface SessionsSectionProps {
  /** The archive's sessions as `list_sessions` answers them. */
  sessions: readonly unknown[];
  cases: readonly CaseChoice[];
  /** A correction was saved: the tab reads its lists again. */
  onCorrected: () => void;
}

function caseText(cases: readonly CaseChoice[], caseId: string | null, general: string): string {
  const found = caseId === null ? undefined : cases.find((c) => c.id === caseId);
  return found ? caseLabel(found) : general;
}

/** True when the billed time differs from the measured one by a minute or more. */
export function showsBilledTime(session: Pick<Session, "billed_minutes" | "duration_s">): boolean {
  if (session.billed_minutes === null) return false;
  const minutes = figureNumber(session.billed_minutes);
  const seconds = session.duration_s === null ? 0 : figureNumber(session.duration_s);
  // A figure that is no number is shown (as its mark), whatever the other one is.
  if (minutes === null || seconds === null) return true;
  return Math.abs(minutes * 60 - seconds) >= 60;
}

const cell = "px-2 py-2 align-top";

export function SessionsSection({ sessions: raw, cases, onCorrected }: SessionsSectionProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const [editing, setEditing] = useState<Session | null>(null);
  const sessions = raw as readonly Session[];
  const money = (cents: Figure, session: Session) =>
    figureText(cents, language, (n) => formatMoney(n, sessionCurrency(session), language));
  const minutes = (value: Figure) => figureText(value, language, formatMinutes);
  const totals = totalsByCurrency(sessions);

  return (
    <section className="rounded-2xl border border-slate-200 bg-white p-6 shadow-sm" data-sessions-section>
      <h2 className="mb-3 text-lg font-semibold text-brand-900">{t("history.sessions")}</h2>
      {sessions.length === 0 ? (
        <p className="text-sm text-slate-500" data-sessions-empty>
          {t("history.none")}
        </p>
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-sm" data-sessions-table>
            <thead>
              <tr className="border-b border-slate-200 text-left text-slate-600">
                <th className={cell}>{t("history.date")}</th>
                <th className={cell}>{t("history.duration")}</th>
                <th className={cell}>{t("history.type")}</th>
                <th className={cell}>{t("history.case")}</th>
                <th className={cell}>{t("history.summary")}</th>
                <th className={`${cell} text-right`}>{t("history.amount")}</th>
                <th className={cell}>
                  <span className="sr-only">{t("sessionEdit.edit")}</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {sessions.map((session) => {
                const closed = session.closed_at !== null;
                let type: ReactNode = null;
                if (closed) {
                  type =
                    session.lines.length > 1 ? (
                      <ul className="space-y-0.5">
                        {session.lines.map((line, index) => (
                          <li key={index} data-session-line={index}>
                            {typeNameIn(line, language)} · {minutes(line.billed_minutes)} ·{" "}
                            {money(line.amount_cents, session)}
                          </li>
                        ))}
                      </ul>
                    ) : (
                      <span>{typeNameIn(session, language)}</span>
                    );
                }
                return (
                  <tr
                    key={session.id}
                    className="border-b border-slate-100"
                    data-session-row={session.id}
                    data-session-state={closed ? "closed" : "open"}
                  >
                    <td className={`${cell} whitespace-nowrap`}>{formatStoredTime(session.opened_at, language)}</td>
                    <td className={`${cell} whitespace-nowrap`}>
                      {closed ? (
                        <>
                          <div>{figureText(session.duration_s ?? 0, language, formatDuration)}</div>
                          {showsBilledTime(session) ? (
                            <div className="text-xs text-slate-500" data-billed-time>
                              {t("history.billedTime", { time: minutes(session.billed_minutes ?? 0) })}
                            </div>
                          ) : null}
                        </>
                      ) : (
                        <span className="text-emerald-700">{t("history.inProgress")}</span>
                      )}
                    </td>
                    <td className={cell}>
                      {type}
                      {closed && session.close_reason === "recovered" ? (
                        <Badge tone="amber" className="ml-2" title={t("history.recoveredHint")} data-recovered>
                          {t("history.recovered")}
                        </Badge>
                      ) : null}
                    </td>
                    <td className={cell}>{closed ? caseText(cases, session.case_id, t("cases.general")) : null}</td>
                    <td className={`${cell} break-words`}>{session.summary}</td>
                    <td className={`${cell} text-right whitespace-nowrap tabular-nums`}>
                      {closed ? (
                        <>
                          <div>{money(session.amount_cents ?? 0, session)}</div>
                          {session.edit_count > 0 ? (
                            <button
                              type="button"
                              className="cursor-pointer text-xs text-brand-700 underline"
                              title={t("sessionEdit.changeLog")}
                              data-action="session-changes"
                              onClick={() => setEditing(session)}
                            >
                              {t("history.edited", { count: session.edit_count })}
                            </button>
                          ) : null}
                        </>
                      ) : null}
                    </td>
                    <td className={`${cell} text-right`}>
                      {closed ? (
                        <button
                          type="button"
                          className="cursor-pointer rounded-md px-2 py-1 text-brand-700 hover:bg-brand-50"
                          data-action="edit-session"
                          onClick={() => setEditing(session)}
                        >
                          {t("sessionEdit.edit")}
                        </button>
                      ) : null}
                    </td>
                  </tr>
                );
              })}
            </tbody>
            {totals.length > 0 ? (
              <tfoot>
                <tr className="font-semibold" data-sessions-total>
                  <td className={cell} colSpan={5}>
                    {t("history.total")}
                  </td>
                  <td className={`${cell} text-right whitespace-nowrap tabular-nums`}>
                    {totals
                      .map((total) => figureText(total.cents, language, (n) => formatMoney(n, total.currency, language)))
                      .join(" + ")}
                  </td>
                  <td className={cell} />
                </tr>
              </tfoot>
            ) : null}
          </table>
        </div>
      )}
      {editing ? (
        <SessionEditDialog
          session={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            onCorrected();
          }}
        />
      ) : null}
    </section>
  );
}

/** The history tab's place for the sessions table. */
export function sessionsTable(props: {
  sessions: unknown[];
  cases: readonly CaseChoice[];
  caseFilter: string;
  onCorrected: () => void;
}): ReactNode {
  return <SessionsSection sessions={props.sessions} cases={props.cases} onCorrected={props.onCorrected} />;
}
