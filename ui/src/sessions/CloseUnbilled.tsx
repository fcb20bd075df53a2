// The way out of a close whose billing failed (a full disk, say): the window closes without
// billing, the session left open for the next start. The close's time is kept first, so that the
// next start bills the session up to it; where it cannot be kept, the lawyer is told up to when
// the session will be billed instead before the window closes.

import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi } from "../api";
import { formatDateTime } from "../format";
import { Alert, Button } from "../kit";

export interface CloseUnbilledProps {
  sessionId: string;
  /** The dialog is closing the session meanwhile. */
  busy: boolean;
  /** The window closes. */
  onCloseUnbilled: () => void;
}

/**
 * Where the close's time could not be kept: the end the next start bills instead (the last
 * recorded activity), null when not even that could be asked.
 */
type NotKept = { until: string | null };

export function CloseUnbilled({ sessionId, busy, onCloseUnbilled }: CloseUnbilledProps) {
  const { t, i18n } = useTranslation();
  const [leaving, setLeaving] = useState(false);
  const [notKept, setNotKept] = useState<NotKept | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const hintId = useId();

  // It shows once billing failed, below the types of work and out of view in a short window,
  // while focus is still where the lawyer chose: brought into view, its button takes focus.
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: "nearest" });
    box.current?.querySelector<HTMLElement>('[data-action="close-unbilled"]')?.focus({ preventScroll: true });
  }, []);

  const leave = async () => {
    // Told that the close's time is not kept, the lawyer closes knowing up to when it is billed.
    if (notKept) {
      onCloseUnbilled();
      return;
    }
    setLeaving(true);
    let shown: NotKept;
    try {
      const left = await archivesApi.leaveSessionUnbilled(sessionId);
      if (left.recorded) {
        onCloseUnbilled();
        return;
      }
      shown = { until: left.billed_until };
    } catch {
      shown = { until: null };
    }
    setNotKept(shown);
    setLeaving(false);
  };

  const hint = !notKept
    ? t("close.unbilledHint")
    : notKept.until !== null
      ? t("close.unbilledNotKept", { time: formatDateTime(notKept.until, i18n.language) })
      : t("close.unbilledNotKeptPlain");
  return (
    <div className="mt-6" data-close-unbilled={notKept ? "not-kept" : "offered"} ref={box}>
      <Alert kind={notKept ? "warning" : "info"}>
        <p id={hintId}>{hint}</p>
        <div className="mt-2">
          <Button
            variant="secondary"
            data-action="close-unbilled"
            aria-describedby={hintId}
            busy={leaving}
            disabled={busy}
            onClick={() => void leave()}
          >
            {t("close.closeUnbilled")}
          </Button>
        </div>
      </Alert>
    </div>
  );
}
