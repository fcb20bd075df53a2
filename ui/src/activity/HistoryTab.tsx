import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, type CaseStatusChange, type Session } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { Alert, useLoad } from "../kit";
import { ActivityList } from "./ActivityList";
import type { CaseRef, EventEntry } from "./labels";

/** The three reads of the history tab (the call layer's, unless a test passes its own). */
export interface HistoryLoaders {
  listSessions: (archiveId: string) => Promise<Session[]>;
  archiveActivity: (archiveId: string) => Promise<EventEntry[]>;
  caseStatusHistory: (archiveId: string) => Promise<CaseStatusChange[]>;
}

export interface HistoryLists {
  sessions: Session[];
  activity: EventEntry[];
  statuses: CaseStatusChange[];
}

const emptyLists: HistoryLists = { sessions: [], activity: [], statuses: [] };

/**
 * Loads the archive's sessions, activity and case status changes, all three at once, when
 * first used and again whenever the archive, `reload` or the interface language changes.
 * The lists are replaced together when all three answer; when one fails they stay as they
 * were and `failure` holds the error until the component is shown anew.
 */
export function useHistoryLists(archiveId: string, reload: number, loaders: HistoryLoaders = archivesApi) {
  const { i18n } = useTranslation();
  const [lists, setLists] = useState<HistoryLists>(emptyLists);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  const language = i18n.language;
  useLoad(
    () =>
      Promise.all([
        loaders.listSessions(archiveId),
        loaders.archiveActivity(archiveId),
        loaders.caseStatusHistory(archiveId),
      ]),
    ([sessions, activity, statuses]) =>
      setLists({ sessions, activity, statuses }),
    (error) => setFailure({ error }),
    [archiveId, reload, language, loaders],
  );
  return { lists, failure };
}

export interface HistoryTabProps {
  archiveId: string;
  cases: readonly CaseRef[];
  caseFilter: string;
  /** The sessions table with its correction dialog; `onCorrected` reloads the three lists. */
  sessionsTable?: (props: {
    sessions: unknown[];
    cases: readonly CaseRef[];
    caseFilter: string;
    onCorrected: () => void;
  }) => ReactNode;
  /** The case status card. */
  statusCard?: (props: { changes: CaseStatusChange[]; cases: readonly CaseRef[] }) => ReactNode;
  /** Must keep its identity between renders (a module constant): a new one reloads. */
  loaders?: HistoryLoaders;
}

/**
 * The history tab of an open archive: an error above everything when a read failed, the
 * sessions table, the case status card, and the archive's activity (not filtered by case).
 */
export function HistoryTab({ archiveId, cases, caseFilter, sessionsTable, statusCard, loaders }: HistoryTabProps) {
  const errorText = useErrorText();
  const [reload, setReload] = useState(0);
  const { lists, failure } = useHistoryLists(archiveId, reload, loaders);
  return (
    <div className="space-y-4">
      {failure ? <Alert kind="error">{errorText(failure.error)}</Alert> : null}
      {sessionsTable?.({
        sessions: lists.sessions,
        cases,
        caseFilter,
        onCorrected: () => setReload((n) => n + 1),
      })}
      {statusCard?.({ changes: lists.statuses, cases })}
      <ActivityList entries={lists.activity} cases={cases} />
    </div>
  );
}
