// Where work sessions join the frame: reading the open session and the billing currency,
// opening an archive's session, the running-session display with its heartbeat, and the
// dialog that closes and bills the session.

import { Clock } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, type OpenSession } from "../../api";
import { formatClock } from "../../format";
import { StatusDot } from "../../kit";

export type { OpenSession };

/** The open work session, or null when none is open. */
export async function readOpenSession(): Promise<OpenSession | null> {
  return archivesApi.currentSession();
}

/** The three-letter code of the billing currency. */
export async function readBillingCurrency(): Promise<string> {
  return (await archivesApi.getBillingSettings()).currency;
}

/** Opens (or finds again) the work session of an archive. */
export async function openArchiveSession(archiveId: string): Promise<OpenSession> {
  return archivesApi.openArchive(archiveId);
}

/** How often the open archive tells the backend it is still being worked on. */
export const HEARTBEAT_MS = 30_000;

/** Seconds from a stored time to now; never negative. */
export function elapsedSeconds(openedAt: string, now: number): number {
  const start = Date.parse(openedAt);
  return Number.isNaN(start) ? 0 : Math.max(0, Math.floor((now - start) / 1000));
}

/**
 * The running session in the archive's header: a live dot, the time since the session opened
 * (renewed every second), and the heartbeat, sent at once and then every 30 s while shown.
 */
export function SessionControls({ open }: { open: { session: { id: string; opened_at: string } } }) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, []);

  const sessionId = open.session.id;
  useEffect(() => {
    const beat = () => {
      archivesApi.heartbeat().catch(() => {
        // a missed heartbeat is made up by the next one
      });
    };
    beat();
    const timer = setInterval(beat, HEARTBEAT_MS);
    return () => clearInterval(timer);
  }, [sessionId]);

  return (
    <span
      className="inline-flex items-center gap-2 rounded-full bg-emerald-50 px-3 py-1 text-sm text-emerald-800 ring-1 ring-emerald-200"
      data-session-running={sessionId}
    >
      <StatusDot tone="green" live />
      <Clock className="size-4" aria-hidden="true" />
      <span>
        {t("archive.sessionRunning")} · <span className="tabular-nums">{formatClock(elapsedSeconds(open.session.opened_at, now))}</span>
      </span>
    </span>
  );
}

// The close-session dialog, with its orphaned-session variant (shown without `onCancel`).
export { CloseSessionDialog, type CloseSessionDialogProps } from "../../sessions";
