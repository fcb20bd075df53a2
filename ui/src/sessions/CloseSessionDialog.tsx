// The dialog that closes and bills a work session: one click on a type of work closes at once
// with the minutes the backend computes; ticking several types shares the billable time among
// them. It also picks the case billed and takes a short description. An orphaned session (left
// open by an earlier run) gets the same dialog without a way to dismiss it.

import { Minus, Plus, RefreshCw } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, casesApi, isCommandError, type CloseLine } from "../api";
import { bilingualName, caseNumberText, figureNumber, formatDateTime, formatDuration, formatMinutes, formatMoney } from "../format";
import { useDiscardGuard } from "../frame/discardGuard";
import { Modal } from "../frame/Modal";
import { Alert, Button, TextArea, failed, useSay, type Said, useLoad } from "../kit";
import { RatesDialog } from "./RatesDialog";
import {
  digitsOnly,
  linePrice,
  minuteStep,
  minutesOfText,
  splitBilledMinutes,
  stepMinutesText,
} from "./billing";
import type { CaseChoice, ClosePreview, CloseOption, Session, SessionToClose } from "./types";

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
}

/** One ticked type of work with its minutes box. */
interface SelectedLine {
  option: CloseOption;
  text: string;
  minutes: number | null;
  amount: number | null;
}

// Answers that mean the session may no longer be open: the dialog then asks which session is
// open now instead of offering a close that can only fail again.
const GONE_CODES = new Set(["session_closed", "not_found"]);

/** True when the backend no longer reports this session as open; false when it does or cannot say. */
async function sessionNoLongerOpen(sessionId: string): Promise<boolean> {
  try {
    const current = await archivesApi.currentSession();
    return current === null || current.session?.id !== sessionId;
  } catch {
    return false;
  }
}

export function CloseSessionDialog({ open, defaultCaseId = null, onClosed, onCancel }: CloseSessionDialogProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const language = i18n.language;
  const sessionId = open.session.id;
  const archiveId = open.session.archive_id;

  const [preview, setPreview] = useState<ClosePreview | null>(null);
  const [previewFailed, setPreviewFailed] = useState(false);
  const [previewAttempt, setPreviewAttempt] = useState(0);
  const [cases, setCases] = useState<CaseChoice[]>([]);
  const [caseId, setCaseId] = useState<string | null>(defaultCaseId);
  const [summary, setSummary] = useState("");
  const [closing, setClosing] = useState<string | null>(null);
  const [error, setError] = useState<Said | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [minutesText, setMinutesText] = useState<Record<string, string>>({});
  // A minutes box changed by hand (typed or stepped) since the types were ticked.
  const [minutesEdited, setMinutesEdited] = useState(false);
  const [ratesOpen, setRatesOpen] = useState(false);

  useLoad(
    () => {
      setCases([]);
      return casesApi.list(archiveId);
    },
    (answer) => {
      if (Array.isArray(answer)) setCases(answer);
    },
    null, // without cases the picker is left out and the default case is billed
    [archiveId],
  );

  useEffect(() => {
    let current = true;
    setPreview(null);
    setPreviewFailed(false);
    archivesApi.closePreview(sessionId).then(
      (answer) => {
        if (current) setPreview(answer);
      },
      async (failure: unknown) => {
        if (!current) return;
        if (isCommandError(failure) && GONE_CODES.has(failure.code) && (await sessionNoLongerOpen(sessionId))) {
          if (current) onClosed(null);
          return;
        }
        if (!current) return;
        setError(failed(failure));
        setPreviewFailed(true);
      },
    );
    return () => {
      current = false;
    };
    // The callbacks are those of the render that asked; a new callback must not ask again.
  }, [sessionId, previewAttempt]);

  const options = preview?.options ?? [];
  const lines: SelectedLine[] = useMemo(
    () =>
      selected.flatMap((id) => {
        const option = options.find((o) => o.revision_type.id === id);
        if (!option) return [];
        const text = minutesText[id] ?? "";
        const minutes = minutesOfText(text);
        const type = option.revision_type;
        const amount = minutes === null ? null : linePrice(type.pricing, figureNumber(type.rate_cents) ?? 0, minutes);
        return [{ option, text, minutes, amount }];
      }),
    [selected, minutesText, options],
  );
  const allValid = lines.length > 0 && lines.every((line) => line.minutes !== null);
  const sharedMinutes = lines.reduce((sum, line) => sum + (line.minutes ?? 0), 0);
  const selectedAmount = lines.reduce((sum, line) => sum + (line.amount ?? 0), 0);
  const step = minuteStep(preview?.increment_minutes);
  // Every rate 0, or no active type of work at all: the rates are set up from here, since the
  // settings are out of reach while an archive is open or a session is left over, and the
  // preview is read again when the rates dialog closes.
  const noRates = preview !== null && options.every((o) => o.revision_type.rate_cents === 0);
  const selecting = selected.length > 0;
  const busy = closing !== null;
  const currency = preview?.currency ?? "USD";
  const money = (cents: number) => formatMoney(cents, currency, language);

  const toggle = (typeId: string) => {
    if (!preview) return;
    const next = selected.includes(typeId) ? selected.filter((id) => id !== typeId) : [...selected, typeId];
    const texts: Record<string, string> = {};
    if (next.length === 1) {
      const option = options.find((o) => o.revision_type.id === next[0]);
      texts[next[0]] = String(option ? option.charge.billed_minutes : preview.billed_minutes);
    } else if (next.length > 1) {
      const shares = splitBilledMinutes(preview.billed_minutes, preview.increment_minutes, next.length);
      next.forEach((id, k) => {
        texts[id] = String(shares[k]);
      });
    }
    setSelected(next);
    setMinutesText(texts);
    setMinutesEdited(false);
    setError(null);
  };

  const close = async (key: string, closeLines: CloseLine[]) => {
    setClosing(key);
    setError(null);
    try {
      const closed = await archivesApi.closeSession(
        sessionId,
        closeLines,
        summary === "" ? null : summary,
        caseId,
      );
      onClosed(closed);
    } catch (failure) {
      if (isCommandError(failure) && GONE_CODES.has(failure.code) && (await sessionNoLongerOpen(sessionId))) {
        onClosed(null);
        return;
      }
      setError(failed(failure));
      setClosing(null);
    }
  };

  const closeWithType = (typeId: string) => void close(typeId, [{ revision_type_id: typeId }]);
  const closeSelected = () =>
    void close(
      "selection",
      lines.map((line) => ({ revision_type_id: line.option.revision_type.id, billed_minutes: line.minutes ?? 0 })),
    );

  const setText = (typeId: string, text: string) => {
    setMinutesText((texts) => ({ ...texts, [typeId]: text }));
    setMinutesEdited(true);
  };

  // A description or minutes typed ask before "keep working", Escape or the backdrop drop them.
  const { requestClose, prompt } = useDiscardGuard(summary.trim() !== "" || minutesEdited, onCancel ?? (() => {}));

  // Reads the preview again: after a failed read, or once types of work were set up.
  const retryButton = (
    <Button
      variant="secondary"
      data-action="retry-preview"
      onClick={() => {
        setError(null);
        setPreviewAttempt((n) => n + 1);
      }}
    >
      <RefreshCw className="size-4" aria-hidden="true" />
      {t("common.retry")}
    </Button>
  );

  return (
    <Modal wide onClose={busy || !onCancel ? undefined : requestClose}>
      <div data-close-dialog={open.orphaned ? "orphaned" : "open"} data-session-id={sessionId}>
        {open.orphaned ? (
          <>
            <h2 className="text-xl font-semibold text-brand-900">{t("close.orphanTitle")}</h2>
            <div className="mt-3" data-orphan-notice>
              <Alert kind="info">
                {t("close.orphanBody", {
                  name: open.archive_name,
                  time: formatDateTime(open.session.last_heartbeat_at, language),
                })}
              </Alert>
            </div>
            <h3 className="mt-4 text-lg font-semibold text-brand-900">{t("close.title")}</h3>
          </>
        ) : (
          <>
            <h2 className="text-xl font-semibold text-brand-900">{t("close.title")}</h2>
            <p className="mt-1 text-slate-600">{t("close.subtitle")}</p>
          </>
        )}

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
                value={caseId ?? ""}
                onChange={(event) => setCaseId(event.target.value === "" ? null : event.target.value)}
              >
                <option value="">{t("cases.general")}</option>
                {cases.map((c) => (
                  <option key={c.id} value={c.id}>
                    #{caseNumberText(c.number)} {c.title}
                  </option>
                ))}
              </select>
            </label>
          ) : null}

          <TextArea
            label={t("close.summary")}
            rows={2}
            value={summary}
            data-close-summary
            onChange={(event) => setSummary(event.target.value)}
          />

          {noRates ? (
            <div data-no-rates>
              <Alert kind="info">
                {t("close.noRates")}{" "}
                <button
                  type="button"
                  className="cursor-pointer font-medium text-brand-800 underline hover:text-brand-900"
                  data-action="set-rates"
                  onClick={() => setRatesOpen(true)}
                >
                  {t("close.setRates")}
                </button>
              </Alert>
            </div>
          ) : null}

          {error ? (
            <div data-close-error>
              <Alert kind="error">
                {say(error)}
                {previewFailed ? <div className="mt-2">{retryButton}</div> : null}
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
            {options.map((option) => {
              const type = option.revision_type;
              const name = bilingualName(type, language);
              const isSelected = selected.includes(type.id);
              const line = lines.find((l) => l.option.revision_type.id === type.id);
              const minutes = isSelected && line && line.minutes !== null ? line.minutes : option.charge.billed_minutes;
              let amount: string;
              if (closing === type.id) amount = t("close.closing");
              else if (isSelected) amount = money(line?.amount ?? 0);
              else amount = money(option.charge.amount_cents);
              return (
                <div
                  key={type.id}
                  data-close-option={type.id}
                  data-selected={isSelected}
                  className={[
                    "flex items-stretch gap-2 rounded-xl border p-2",
                    isSelected ? "border-brand-500 bg-brand-50 ring-2 ring-brand-200" : "border-slate-200",
                  ].join(" ")}
                >
                  <input
                    type="checkbox"
                    className="mx-2 mt-4 h-4 w-4 shrink-0 accent-brand-700"
                    title={t("close.addType")}
                    aria-label={t("close.selectType", { type: name })}
                    data-action="select-type"
                    checked={isSelected}
                    disabled={busy}
                    onChange={() => toggle(type.id)}
                  />
                  <button
                    type="button"
                    className="flex flex-1 cursor-pointer items-center justify-between gap-3 rounded-lg px-2 py-2 text-left hover:bg-brand-50 disabled:cursor-not-allowed"
                    data-action="close-type"
                    disabled={busy}
                    onClick={() => (selecting ? toggle(type.id) : closeWithType(type.id))}
                  >
                    <span>
                      <span className="block font-medium text-slate-900">{name}</span>
                      <span className="block text-sm text-slate-500">
                        {type.pricing === "flat" ? t("close.flat") : t("close.billed", { minutes: formatMinutes(minutes) })}
                      </span>
                    </span>
                    <span className="font-semibold tabular-nums text-brand-900" data-option-amount>
                      {amount}
                    </span>
                  </button>
                </div>
              );
            })}
          </div>

          {selecting && preview ? (
            <div className="space-y-3 rounded-xl border border-slate-200 bg-slate-50 p-4" data-close-selection>
              <p className="text-sm text-slate-600">
                {t("close.splitHint", { time: formatMinutes(preview.billed_minutes) })}
              </p>
              {lines.map((line) => {
                const type = line.option.revision_type;
                const name = bilingualName(type, language);
                return (
                  <div key={type.id} className="flex flex-wrap items-center gap-2" data-close-line={type.id}>
                    <span className="min-w-40 flex-1 font-medium">{name}</span>
                    <Button
                      variant="secondary"
                      className="px-2.5"
                      aria-label={t("close.less")}
                      title={t("close.less")}
                      data-action="less-minutes"
                      onClick={() => setText(type.id, stepMinutesText(line.text, -step))}
                    >
                      <Minus className="size-4" aria-hidden="true" />
                    </Button>
                    <input
                      className="w-24 rounded-lg border border-slate-300 bg-white px-2 py-2 text-right tabular-nums"
                      inputMode="numeric"
                      aria-label={t("close.minutesFor", { type: name })}
                      data-minutes
                      value={line.text}
                      onChange={(event) => setText(type.id, digitsOnly(event.target.value))}
                    />
                    <span className="text-sm text-slate-500">min</span>
                    <Button
                      variant="secondary"
                      className="px-2.5"
                      aria-label={t("close.more")}
                      title={t("close.more")}
                      data-action="more-minutes"
                      onClick={() => setText(type.id, stepMinutesText(line.text, step))}
                    >
                      <Plus className="size-4" aria-hidden="true" />
                    </Button>
                    <span className="w-28 text-right tabular-nums" data-line-amount>
                      {line.amount === null ? "—" : money(line.amount)}
                    </span>
                  </div>
                );
              })}
              {allValid && sharedMinutes !== preview.billed_minutes ? (
                <p className="text-sm text-amber-700" data-split-mismatch>
                  {t("close.splitMismatch", {
                    shared: formatMinutes(sharedMinutes),
                    billable: formatMinutes(preview.billed_minutes),
                  })}
                </p>
              ) : null}
              <div className="flex flex-wrap justify-end gap-2">
                <Button
                  variant="ghost"
                  data-action="clear-selection"
                  disabled={busy}
                  onClick={() => {
                    setSelected([]);
                    setMinutesText({});
                    setMinutesEdited(false);
                  }}
                >
                  {t("close.clearSelection")}
                </Button>
                <Button data-action="close-selected" disabled={!allValid || busy} onClick={closeSelected}>
                  {closing === "selection"
                    ? t("close.closing")
                    : t("close.closeSelected", { count: lines.length, amount: money(selectedAmount) })}
                </Button>
              </div>
            </div>
          ) : null}
        </div>

        {onCancel ? (
          <div className="mt-6 flex justify-end">
            <Button variant="ghost" data-action="keep-working" disabled={busy} onClick={requestClose}>
              {t("close.keepWorking")}
            </Button>
          </div>
        ) : null}
      </div>
      {prompt}
      {ratesOpen ? (
        <RatesDialog
          onClose={() => {
            setRatesOpen(false);
            setError(null);
            setPreviewAttempt((n) => n + 1);
          }}
        />
      ) : null}
    </Modal>
  );
}
