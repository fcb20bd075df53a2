// Pure helpers of the activity and integrity screens: the shapes the two commands answer (typed
// by the call layer), the label of an entry's kind, the case and status suffix of a line, and the integrity result.
// Everything an entry carries came from the log (possibly from another computer): it is only
// ever shown as text.

import type { TFunction } from "i18next";

import type { EventEntry, LogCheck } from "../api";
import { caseLabel, caseLabelOrDeleted, type CaseName } from "../archives/caseLabels";

export type { EventEntry, LogCheck };
// A case is named as every screen names it.
export { caseLabel, caseLabelOrDeleted };

/** What the activity lines need of a case of the archive. */
export type CaseRef = CaseName;

/** Tells whether a message key exists in the current language. */
export type KeyExists = (key: string) => boolean;

// Only a plain snake_case kind is looked up: a stored kind holding "." or ":" must not reach
// into another part of the message tables.
const KIND = /^[a-z][a-z0-9_]*$/;

/** The translated label of a kind, or the kind text itself when the tables have none. */
export function eventLabel(kind: string, t: TFunction, exists: KeyExists): string {
  const key = `event.${kind}`;
  return KIND.test(kind) && exists(key) ? t(key) : kind;
}

function statusText(status: string, t: TFunction, exists: KeyExists): string {
  const key = `cases.status.${status}`;
  return KIND.test(status) && exists(key) ? t(key) : status;
}

function textMember(payload: unknown, name: string): string | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const value = (payload as Record<string, unknown>)[name];
  return typeof value === "string" ? value : null;
}

/**
 * The two texts of an activity line after its time: the label, and a muted suffix: for case
 * entries " · <case>" (with ": <from> → <to>" for a status change whose payload holds both as
 * texts), for an attachment's entries " · <file name>" when the answer names the file; null
 * otherwise.
 */
export function activityLineTexts(
  entry: EventEntry,
  cases: readonly CaseRef[],
  t: TFunction,
  exists: KeyExists,
): { label: string; caseSuffix: string | null } {
  const label = eventLabel(entry.kind, t, exists);
  if (entry.kind.startsWith("attachment_")) {
    const name = typeof entry.ref_name === "string" && entry.ref_name !== "" ? entry.ref_name : null;
    return { label, caseSuffix: name === null ? null : ` · ${name}` };
  }
  if (entry.kind !== "case_created" && entry.kind !== "case_status_changed") {
    return { label, caseSuffix: null };
  }
  let caseSuffix = ` · ${caseLabelOrDeleted(cases, entry.ref_id, t)}`;
  if (entry.kind === "case_status_changed") {
    const from = textMember(entry.payload, "from");
    const to = textMember(entry.payload, "to");
    if (from !== null && to !== null) {
      caseSuffix += `: ${statusText(from, t, exists)} → ${statusText(to, t, exists)}`;
    }
  }
  return { label, caseSuffix };
}

/** What the last verification gave: an answer of the command, or its failure. */
export type IntegrityResult = { answer: LogCheck } | { failure: unknown };

/** The outcome shown under the button: green for an intact log, red for anything else. */
export function integrityOutcome(
  result: IntegrityResult,
  t: TFunction,
  errorText: (error: unknown) => string,
): { kind: "success" | "error"; text: string } {
  if ("failure" in result) return { kind: "error", text: errorText(result.failure) };
  const { answer } = result;
  if (answer.ok) return { kind: "success", text: t("integrity.ok", { count: answer.entries }) };
  return { kind: "error", text: t("integrity.bad", { seq: answer.first_invalid_seq }) };
}
