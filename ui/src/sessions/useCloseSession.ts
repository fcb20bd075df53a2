// What the close dialog holds while a session is being billed: the preview the backend
// computed, the case picked, the description, the types of work ticked with the minutes typed
// for each, and the close under way. The dialog itself only draws what this answers.

import { useMemo, useState } from "react";
import { archivesApi, casesApi, isCommandError, type CloseLine } from "../api";
import { figureNumber } from "../format";
import { useKeptState } from "../frame/keptDrafts";
import { failed, said, useLoad, type Said } from "../kit";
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

/**
 * The types of work ticked, in the order ticked, and the minutes typed by hand for some of them:
 * kept with the description as the client's draft. The minutes not typed are shared from the
 * time worked when the dialog shows.
 */
interface CloseChoice {
  selected: string[];
  typed: Record<string, string>;
}

const noChoice: CloseChoice = { selected: [], typed: {} };

/** The minutes each ticked type gets before any is typed: one type its own, several a share. */
function sharedTexts(preview: ClosePreview | null, ids: string[]): Record<string, string> {
  const texts: Record<string, string> = {};
  if (!preview) return texts;
  if (ids.length === 1) {
    const option = preview.options.find((o) => o.revision_type.id === ids[0]);
    texts[ids[0]] = String(option ? option.charge.billed_minutes : preview.billed_minutes);
  } else if (ids.length > 1) {
    const shares = splitBilledMinutes(preview.billed_minutes, preview.increment_minutes, ids.length);
    ids.forEach((id, k) => {
      texts[id] = String(shares[k]);
    });
  }
  return texts;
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
  // Kept as the client's draft: "keep working" leaves it for the next close. Leaving the client
  // asks nothing for it, but a window whose folder was opened elsewhere still shows it.
  const [summary, setSummary, forgetSummary] = useKeptState(`close:summary:${sessionId}`, "", undefined, (typed) => [
    { place: said("takenFolder.billingSummary"), text: typed },
  ]);
  const [closing, setClosing] = useState<string | null>(null);
  const [error, setError] = useState<Said | null>(null);
  // A preview or a close failed (a full disk, say), not for what was typed: from then on the
  // window may close without billing, the session left for the next start.
  const [billingFailed, setBillingFailed] = useState(false);
  const billingRefused = (failure: unknown) => {
    if (!isCommandError(failure) || failure.code !== "validation") setBillingFailed(true);
  };
  // Kept beside the description: "keep working" brings the ticked types and typed minutes back.
  const [choice, setChoice, forgetChoice] = useKeptState<CloseChoice>(`close:choice:${sessionId}`, noChoice);
  const { selected } = choice;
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
      billingRefused(failure);
    },
    [sessionId, previewAttempt],
  );

  const options = preview?.options ?? [];
  const minutesText = useMemo(
    () => ({ ...sharedTexts(preview, selected), ...choice.typed }),
    [preview, selected, choice.typed],
  );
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

  // A type ticked or unticked shares the time again among the ticked ones: typed minutes go.
  const toggle = (typeId: string) => {
    if (!preview) return;
    const next = selected.includes(typeId) ? selected.filter((id) => id !== typeId) : [...selected, typeId];
    setChoice({ selected: next, typed: {} });
    setError(null);
  };

  const clearSelection = () => setChoice(noChoice);

  const close = async (key: string, closeLines: CloseLine[]) => {
    setClosing(key);
    setError(null);
    try {
      const closed = await archivesApi.closeSession(sessionId, closeLines, summary === "" ? null : summary, caseId);
      forgetSummary("");
      forgetChoice(noChoice);
      onClosed(closed);
    } catch (failure) {
      if (await closedElsewhere(failure, sessionId)) {
        onClosed(null);
        return;
      }
      setError(failed(failure));
      billingRefused(failure);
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
    setChoice({ selected, typed: { ...choice.typed, [typeId]: text } });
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

  // "Keep working", Escape and the backdrop ask nothing: the description, the ticked types and
  // the minutes typed stay for the next close; the minutes not typed are shared again from the
  // time worked by then.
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
    billingFailed,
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
