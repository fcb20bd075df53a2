// The sync after an unlock, before the main views: unseen for its first 400 ms (a loading line
// for screen readers, holding focus), then a card with the progress and a way to skip it.

import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cloudApi, isCommandError, type SyncOutcome } from "../api";
import { Button, Card, CentredLayout, LoadingLine } from "../kit";
import { CloudProgress } from "./CloudProgress";
import { useCloudState } from "./useCloudState";

/** How long a sync may take before the gate shows itself. */
export const GATE_DELAY_MS = 400;

export interface SyncGateProps {
  /** How the sync ended; called again when a skipped sync answers later. */
  onDone: (outcome: SyncOutcome) => void;
}

export function SyncGate({ onDone }: SyncGateProps) {
  const { t } = useTranslation();
  const [status] = useCloudState();
  const [visible, setVisible] = useState(false);
  const started = useRef(false);
  const done = useRef(onDone);
  done.current = onDone;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    timer.current = setTimeout(() => setVisible(true), GATE_DELAY_MS);
    const finish = (outcome: SyncOutcome) => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      done.current(outcome);
    };
    cloudApi.syncNow().then(finish, (error: unknown) =>
      finish({ outcome: "failed", code: isCommandError(error) ? error.code : "unknown" }),
    );
  }, []);

  if (!visible) return <LoadingLine unseen />;
  return (
    <CentredLayout>
      <Card className="space-y-4" data-sync-gate="">
        <h1 className="flex items-center gap-2 text-xl font-semibold text-brand-900">
          <RefreshCw className="size-5 animate-spin" aria-hidden="true" />
          {t("sync.checking")}
        </h1>
        <p className="text-sm text-slate-600">{t("sync.checkingHint")}</p>
        <CloudProgress state={status} />
        <Button
          variant="ghost"
          onClick={() => {
            cloudApi.cancel().catch(() => {});
            done.current({ outcome: "failed", code: "cancelled" });
          }}
        >
          {t("sync.skip")}
        </Button>
      </Card>
    </CentredLayout>
  );
}
