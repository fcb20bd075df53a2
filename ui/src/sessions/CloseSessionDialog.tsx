// The dialog that closes and bills a work session: one click on a type of work closes at once
// with the minutes the backend computes; ticking several types shares the billable time among
// them. It also picks the case billed and takes a short description. An orphaned session (left
// open by an earlier run, or left unbilled at its close) gets the same dialog without a way to
// dismiss it.

import { RefreshCw } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { caseLabel } from "../archives/caseLabels";
import { failedForFullDisk } from "../errors/useErrorText";
import { formatDateTime, formatDuration, formatMoney } from "../format";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextArea, useSay } from "../kit";
import { CloseOptionCard } from "./CloseOptionCard";
import { CloseSelection } from "./CloseSelection";
import { CloseUnbilled } from "./CloseUnbilled";
import { RatesDialog } from "./RatesDialog";
import type { Session, SessionToClose } from "./types";
import { useCloseSession } from "./useCloseSession";

export interface CloseSessionDialogProps {
  open: SessionToClose;
  /** The case shown in the archive view, preselected for billing; none bills the archive in general. */
  defaultCaseId?: string | null;
  /**
   * The session is closed: the closed session as the backend answered it, or null when it
   * turned out to have been closed already (elsewhere, or by an earlier attempt).
   */
  onClosed: (closed: Session | null) => void;
  /** Absent for an orphaned session, which must be billed before anything else. */
  onCancel?: () => void;
  /**
   * Given while the window is closing: once billing fails (a full disk, say), the window may
   * close without it, the session left open to be billed at the next start up to this close
   * (the dialog first keeps the close's time, or says up to when it will be billed instead).
   */
  onCloseUnbilled?: () => void;
}

function CloseHeading({ open }: { open: SessionToClose }) {
  const { t, i18n } = useTranslation();
  if (!open.orphaned) {
    return (
      <>
        <h2 className="text-xl font-semibold text-brand-900">{t("close.title")}</h2>
        <p className="mt-1 text-slate-600">{t("close.subtitle")}</p>
      </>
    );
  }
  // Left unbilled at the window's close, the session is billed up to that close; else (a crash,
  // or a close whose time could not be kept) up to its last recorded activity. Open on another
  // computer when this one took the folder over, it was left open there.
  const left = open.left_unbilled_at ?? null;
  const there = left === null ? (open.left_open_on ?? null) : null;
  return (
    <>
      <h2 className="text-xl font-semibold text-brand-900">{t(left !== null ? "close.unbilledTitle" : "close.orphanTitle")}</h2>
      <div className="mt-3" data-orphan-notice={left !== null ? "left-unbilled" : there !== null ? "left-open-there" : "left-open"}>
        <Alert kind="info">
          {t(left !== null ? "close.unbilledBody" : there !== null ? "close.takenOverBody" : "close.orphanBody", {
            name: open.archive_name,
            computer: there,
            time: formatDateTime(left ?? open.session.last_heartbeat_at, i18n.language),
          })}
        </Alert>
      </div>
      <h3 className="mt-4 text-lg font-semibold text-brand-900">{t("close.title")}</h3>
    </>
  );
}

export function CloseSessionDialog({ open, defaultCaseId = null, onClosed, onCancel, onCloseUnbilled }: CloseSessionDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const sessionId = open.session.id;
  const close = useCloseSession({ sessionId, archiveId: open.session.archive_id, defaultCaseId, onClosed, onCancel });
  const { preview, cases, selecting, busy } = close;
  const money = (cents: number) => formatMoney(cents, close.currency, i18n.language);
  // "Close archive" on a full disk: the session stays open and keeps its time, and the way to go
  // on working, below the types of work, is brought into view. (A closing window offers to
  // close without billing instead.)
  const stillOpen =
    onCancel !== undefined &&
    onCloseUnbilled === undefined &&
    !close.previewFailed &&
    close.error !== null &&
    "failure" in close.error &&
    failedForFullDisk(close.error.failure);
  const keepWorking = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (stillOpen) keepWorking.current?.scrollIntoView?.({ block: "nearest" });
  }, [stillOpen, close.error]);

  return (
    <Modal wide onClose={busy || !onCancel ? undefined : close.requestClose}>
      <div data-close-dialog={open.orphaned ? "orphaned" : "open"} data-session-id={sessionId}>
        <CloseHeading open={open} />

        {preview ? (
          <p className="mt-3 text-sm text-slate-600" data-close-duration={preview.duration_s}>
            {open.archive_name} · {t("close.duration", { duration: formatDuration(preview.duration_s) })}
          </p>
        ) : null}

        <div className="mt-4 space-y-4">
          {cases.length > 0 ? (
            <label className="block">
              <span className="mb-1 block text-sm font-medium text-slate-700">{t("close.case")}</span>
              <select
                className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2.5"
                data-close-case
                value={close.caseId ?? ""}
                onChange={(event) => close.setCaseId(event.target.value === "" ? null : event.target.value)}
              >
                <option value="">{t("cases.general")}</option>
                {cases.map((c) => (
                  <option key={c.id} value={c.id}>
                    {caseLabel(c)}
                  </option>
                ))}
              </select>
            </label>
          ) : null}

          <TextArea
            label={t("close.summary")}
            rows={2}
            value={close.summary}
            data-close-summary
            onChange={(event) => close.setSummary(event.target.value)}
          />

          {close.noRates ? (
            <div data-no-rates>
              <Alert kind="info">
                {t("close.noRates")}{" "}
                <button
                  type="button"
                  className="cursor-pointer font-medium text-brand-800 underline hover:text-brand-900"
                  data-action="set-rates"
                  onClick={close.openRates}
                >
                  {t("close.setRates")}
                </button>
              </Alert>
            </div>
          ) : null}

          {close.error ? (
            <div data-close-error={stillOpen ? "disk-full" : ""}>
              <Alert kind="error">
                {stillOpen ? t("close.diskFullStaysOpen") : say(close.error)}
                {close.previewFailed ? (
                  <div className="mt-2">
                    <Button variant="secondary" data-action="retry-preview" onClick={close.retryPreview}>
                      <RefreshCw className="size-4" aria-hidden="true" />
                      {t("common.retry")}
                    </Button>
                  </div>
                ) : null}
              </Alert>
            </div>
          ) : null}

          {/* Both hints take their place at once, the one not in use unseen: ticking the first
              box changes the words without moving the cards under the pointer. */}
          <p className="grid text-sm text-slate-600" data-close-hint={selecting ? "selecting" : "multi"}>
            <span className={`col-start-1 row-start-1 ${selecting ? "invisible" : ""}`} aria-hidden={selecting}>
              {t("close.multiHint")}
            </span>
            <span className={`col-start-1 row-start-1 ${selecting ? "" : "invisible"}`} aria-hidden={!selecting}>
              {t("close.selectingHint")}
            </span>
          </p>

          <div className="grid gap-3 sm:grid-cols-2">
            {close.options.map((option) => {
              const id = option.revision_type.id;
              return (
                <CloseOptionCard
                  key={id}
                  option={option}
                  line={close.lines.find((l) => l.option.revision_type.id === id)}
                  isSelected={close.selected.includes(id)}
                  closing={close.closing === id}
                  busy={busy}
                  selecting={selecting}
                  money={money}
                  onToggle={() => close.toggle(id)}
                  onClose={() => close.closeWithType(id)}
                />
              );
            })}
          </div>

          {selecting && preview ? <CloseSelection preview={preview} close={close} money={money} /> : null}
        </div>

        {onCloseUnbilled && close.billingFailed ? (
          <CloseUnbilled sessionId={sessionId} busy={busy} onCloseUnbilled={onCloseUnbilled} />
        ) : null}

        {onCancel ? (
          <div className="mt-6 flex justify-end">
            <Button ref={keepWorking} variant="ghost" data-action="keep-working" disabled={busy} onClick={close.requestClose}>
              {t("close.keepWorking")}
            </Button>
          </div>
        ) : null}
      </div>
      {close.ratesOpen ? <RatesDialog onClose={close.closeRates} /> : null}
    </Modal>
  );
}
