// What the close dialog holds while a session is being billed: the preview the backend
// computed, the case picked, the description, the types of work ticked with the minutes typed
// for each, and the close under way. The dialog itself only draws what this answers.

import { useMemo, useState } from "react";
import { archivesApi, casesApi, isCommandError, type CloseLine } from "../api";
import { figureNumber } from "../format";
import { useKeptState } from "../frame/keptDrafts";
import { failed, useLoad, type Said } from "../kit";
import { linePrice, minuteStep, minutesOfText, splitBilledMinutes } from "./billing";
import type { CaseChoice, ClosePreview, CloseOption, Session } from "./types";

/** One ticked type of work with its minutes box. */
export interface SelectedLine {
  option: CloseOption;
  text: string;
  minutes: number | null;
  amount: number | null;
}

// Answers that mean the session may no longer be open: the dialog then asks which session is
// open now instead of offering a close that can only fail again.
const GONE_CODES = new Set(["session_closed", "not_found"]);

/** True when `failure` says the session may be gone and the backend no longer reports it open. */
async function closedElsewhere(failure: unknown, sessionId: string): Promise<boolean> {
  if (!isCommandError(failure) || !GONE_CODES.has(failure.code)) return false;
  try {
    const current = await archivesApi.currentSession();
    return current === null || current.session?.id !== sessionId;
  } catch {
    return false;
  }
}

export interface CloseSessionInputs {
  sessionId: string;
  archiveId: string;
  defaultCaseId: string | null;
  onClosed: (closed: Session | null) => void;
  onCancel?: () => void;
}

export function useCloseSession({ sessionId, archiveId, defaultCaseId, onClosed, onCancel }: CloseSessionInputs) {
  const [preview, setPreview] = useState<ClosePreview | null>(null);
  const [previewFailed, setPreviewFailed] = useState(false);
  const [previewAttempt, setPreviewAttempt] = useState(0);
  const [cases, setCases] = useState<CaseChoice[]>([]);
  const [caseId, setCaseId] = useState<string | null>(defaultCaseId);
  // Kept as the client's draft: "keep working" leaves it for the next close.
  const [summary, setSummary, forgetSummary] = useKeptState(`close:summary:${sessionId}`, "");
  const [closing, setClosing] = useState<string | null>(null);
  const [error, setError] = useState<Said | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [minutesText, setMinutesText] = useState<Record<string, string>>({});
  const [ratesOpen, setRatesOpen] = useState(false);

  useLoad(
    () => {
      setCases([]);
      return casesApi.list(archiveId);
    },
    setCases,
    null, // without cases the picker is left out and the default case is billed
    [archiveId],
  );

  // A preview that fails because the session was closed meanwhile answers null: the dialog
  // then reports the session closed rather than offering a close that can only fail. The
  // session's preview stays shown while it is read again (once the rates dialog closes): drawn
  // afresh, the rates note would take away the link that has focus.
  useLoad(
    () => {
      setPreview((shown) => (shown?.session_id === sessionId ? shown : null));
      setPreviewFailed(false);
      return archivesApi.closePreview(sessionId).catch(async (failure: unknown) => {
        if (await closedElsewhere(failure, sessionId)) return null;
        throw failure;
      });
    },
    (answer) => {
      if (answer === null) onClosed(null);
      else setPreview(answer);
    },
    (failure) => {
      setPreview(null);
      setError(failed(failure));
      setPreviewFailed(true);
    },
    [sessionId, previewAttempt],
  );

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
    setError(null);
  };

  const clearSelection = () => {
    setSelected([]);
    setMinutesText({});
  };

  const close = async (key: string, closeLines: CloseLine[]) => {
    setClosing(key);
    setError(null);
    try {
      const closed = await archivesApi.closeSession(sessionId, closeLines, summary === "" ? null : summary, caseId);
      forgetSummary("");
      onClosed(closed);
    } catch (failure) {
      if (await closedElsewhere(failure, sessionId)) {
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
  };

  // Reads the preview again: after a failed read, or once types of work were set up.
  const retryPreview = () => {
    setError(null);
    setPreviewAttempt((n) => n + 1);
  };
  const closeRates = () => {
    setRatesOpen(false);
    retryPreview();
  };

  // "Keep working", Escape and the backdrop ask nothing: the description stays for the next
  // close, and the minutes are shared again from the time worked by then.
  const requestClose = onCancel ?? (() => {});

  return {
    preview,
    previewFailed,
    options,
    cases,
    caseId,
    setCaseId,
    summary,
    setSummary,
    closing,
    busy: closing !== null,
    error,
    selected,
    lines,
    allValid: lines.length > 0 && lines.every((line) => line.minutes !== null),
    sharedMinutes: lines.reduce((sum, line) => sum + (line.minutes ?? 0), 0),
    selectedAmount: lines.reduce((sum, line) => sum + (line.amount ?? 0), 0),
    step: minuteStep(preview?.increment_minutes),
    // Every rate 0, or no active type of work at all: the rates are set up from here, since the
    // settings are out of reach while an archive is open or a session is left over, and the
    // preview is read again when the rates dialog closes.
    noRates: preview !== null && options.every((o) => o.revision_type.rate_cents === 0),
    selecting: selected.length > 0,
    currency: preview?.currency ?? "USD",
    toggle,
    clearSelection,
    closeWithType,
    closeSelected,
    setText,
    retryPreview,
    ratesOpen,
    openRates: () => setRatesOpen(true),
    closeRates,
    requestClose,
  };
}

export type CloseSession = ReturnType<typeof useCloseSession>;
