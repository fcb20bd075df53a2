// Waits for the last sync of a closing window. It closes by itself when the sync ends well,
// turns to a failed mode when it ends with an error, and never waits forever: a sync that
// outlives CLOSING_BOUND_MS lets the user close with a warning that the changes stay unsent.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cloudApi } from "../api";
import { Modal } from "../frame/Modal";
import { Alert, Button } from "../kit";
import { CloudProgress } from "./CloudProgress";
import { syncReasonText } from "./failureWords";
import { useCloudState } from "./useCloudState";

/** The longest the dialog waits for the final sync before offering to close without it. */
export const CLOSING_BOUND_MS = 120_000;

export interface SyncClosingDialogProps {
  /** Destroys the window. */
  onClose: () => void;
}

type Mode = "waiting" | "failed" | "overdue";

export function SyncClosingDialog({ onClose }: SyncClosingDialogProps) {
  const { t, i18n } = useTranslation();
  const [status] = useCloudState();
  const [mode, setMode] = useState<Mode>("waiting");
  const close = useRef(onClose);
  close.current = onClose;
  const closed = useRef(false);
  const closeOnce = () => {
    if (closed.current) return;
    closed.current = true;
    close.current();
  };

  useEffect(() => {
    if (status === null || status.busy) return;
    // A failed push leaves this computer's changes unsent. An older failure, when the close
    // had nothing to send (it only waited for a backup), is no reason to stay.
    if (status.sync_error && status.unsent) setMode("failed");
    else closeOnce();
  }, [status]);

  useEffect(() => {
    const timer = setTimeout(() => setMode((now) => (now === "waiting" ? "overdue" : now)), CLOSING_BOUND_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <Modal>
      <div className="space-y-4" data-sync-closing={mode}>
        <h2 className="text-lg font-semibold text-brand-900">{t("sync.closingTitle")}</h2>
        {mode === "failed" ? (
          <>
            <Alert kind="error">
              {t("sync.closingFailed", { reason: syncReasonText(t, i18n, status?.sync_error ?? "unknown", status?.sync_error_detail) })}
            </Alert>
            <div className="flex justify-end">
              <Button onClick={closeOnce}>{t("sync.closeAnyway")}</Button>
            </div>
          </>
        ) : (
          <>
            <p className="text-sm text-slate-600">{t("sync.closingHint")}</p>
            <CloudProgress state={status} />
            {mode === "overdue" ? <Alert kind="error">{t("sync.closingOverdue")}</Alert> : null}
            <div className="flex justify-end">
              <Button
                variant={mode === "overdue" ? "primary" : "ghost"}
                onClick={() => {
                  void cloudApi
                    .cancel()
                    .catch(() => {})
                    .finally(closeOnce);
                }}
              >
                {t(mode === "overdue" ? "sync.closeAnyway" : "sync.closeWithout")}
              </Button>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}
