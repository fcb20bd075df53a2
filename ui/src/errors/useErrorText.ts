// Turns whatever a failed command call rejected with into one sentence of the message tables.
// The backend's own `message` is never shown.

import type { i18n as I18n, TFunction } from "i18next";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { isCommandError } from "../api";
import { formatBytes, formatWait } from "../format";

/**
 * `here` words some codes for the screen the lawyer is on: a code's message key used instead of
 * `errors.<code>` (the detail is added all the same).
 */
export type ErrorText = (error: unknown, here?: Readonly<Record<string, string>>) => string;

/** The values of a message as shown: byte counts (names ending in `_bytes`) in readable units. */
function shownValues(raw: unknown): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  if (raw !== null && typeof raw === "object") {
    for (const [name, value] of Object.entries(raw)) {
      values[name] = name.endsWith("_bytes") && typeof value === "number" ? formatBytes(value) : value;
    }
  }
  return values;
}

/**
 * Refusals the backend answers as `validation` that the lawyer can act on: the message names
 * which one (after the "invalid input: " the backend puts before every validation message), and
 * the table gives its own sentence instead of the generic one.
 */
const validationTexts: Record<string, string> = {
  "cannot save inside the data folder": "errors.save_inside_data_folder",
  "cannot tell that the place is outside the data folder: the system's process files (/proc) cannot be read":
    "errors.save_unchecked_data_folder",
  // What a valid research token looks like, so that a pasted one with a stray character is found.
  "invalid token": "errors.invalid_token",
};

function validationKey(message: unknown): string | undefined {
  if (typeof message !== "string") return undefined;
  const text = message.startsWith("invalid input: ") ? message.slice("invalid input: ".length) : message;
  return Object.hasOwn(validationTexts, text) ? validationTexts[text] : undefined;
}

/**
 * Why the program could not start, as the shell answers every call then ("Failed to setup app: "
 * and the reason), where the lawyer can act on the reason.
 */
const startTexts: Record<string, string> = {
  "this data folder is open in another Pendrel": "errors.data_folder_in_use",
};

/**
 * The refusals of every call once the data folder was opened elsewhere (the backend's plain text),
 * by who opened it.
 */
const takenTexts: Record<string, string> = {
  "this data folder was opened on another computer": "errors.data_folder_taken",
  "this data folder was opened by another Pendrel on this computer": "errors.data_folder_taken_here",
};

function startKey(error: unknown): string | undefined {
  if (typeof error !== "string") return undefined;
  const taken = Object.keys(takenTexts).find((text) => error.startsWith(`${text}:`));
  if (taken !== undefined) return takenTexts[taken];
  if (!error.startsWith("Failed to setup app: ")) return undefined;
  const reason = error.slice("Failed to setup app: ".length);
  // A reason may go on with its particulars ("…, on old-laptop since …").
  const known = Object.keys(startTexts).find((text) => reason === text || reason.startsWith(`${text}, `));
  return known !== undefined ? startTexts[known] : undefined;
}

/**
 * A database or disk failure because the disk is full: the backend keeps the code and says the
 * cause in a fixed detail, so that every screen says what to do instead of a bare failure.
 */
function isDiskFull(error: { code: string; detail?: unknown }): boolean {
  return (error.code === "database" || error.code === "io") && error.detail === "disk_full";
}

/** Whether a stored failure code (a sync's, a backup's) with its fixed detail is a full disk. */
export function codeForFullDisk(code: string, detail?: string | null): boolean {
  return isDiskFull({ code, detail });
}

/** Whether a failed call failed because the disk is full: for screens that say what it stopped. */
export function failedForFullDisk(error: unknown): boolean {
  return isCommandError(error) && isDiskFull(error);
}

/**
 * A database failure because the data folder was moved, renamed or deleted while it was open:
 * the backend says which in the detail, with where Pendrel opens its data and where the folder
 * is now (values `folder` and `now`), where the engine itself only says "readonly". The key of
 * its text, or undefined for another failure.
 */
function folderGoneKey(error: { code: string; message?: unknown; detail?: unknown; values?: unknown }): string | undefined {
  if (error.code !== "database") return undefined;
  const values = (error.values ?? {}) as Record<string, unknown>;
  const known = (name: string) => typeof values[name] === "string" && values[name] !== "";
  if (error.detail === "data_folder_deleted") return known("folder") ? "errors.data_folder_deleted" : "errors.data_folder_deleted_plain";
  const moved =
    error.detail === "data_folder_moved" ||
    (typeof error.message === "string" && error.message.includes("the data folder was moved or renamed while it was open"));
  if (!moved) return undefined;
  if (!known("folder")) return "errors.data_folder_moved";
  return known("now") ? "errors.data_folder_moved_to" : "errors.data_folder_moved_from";
}

export function makeErrorText(t: TFunction, i18n: I18n): ErrorText {
  return (error: unknown, here?: Readonly<Record<string, string>>): string => {
    const start = startKey(error);
    if (start !== undefined) return t(start);
    if (!isCommandError(error) || !i18n.exists(`errors.${error.code}`)) {
      console.error(error);
      return t("errors.unknown");
    }
    if (isDiskFull(error)) return t("errors.disk_full");
    // A folder where the data folder's lock file goes: what is in the way, and where.
    if (error.code === "io" && error.detail === "lock_name_taken") {
      return t("errors.data_folder_lock_in_way", shownValues(error.values));
    }
    const gone = folderGoneKey(error);
    if (gone !== undefined) return t(gone, shownValues(error.values));
    const values = shownValues(error.values);
    let text: string;
    const wait = error.retry_after;
    // Words of the screen for the code come first, also before the research service's wait.
    const worded = here !== undefined && Object.hasOwn(here, error.code);
    if (worded) {
      text = t(here[error.code], values);
    } else if (error.code === "rate_limited" && typeof wait === "number" && wait !== 0) {
      text = t("errors.rate_limited_wait", { time: formatWait(wait) });
    } else if (error.code === "validation" && validationKey(error.message) !== undefined) {
      text = t(validationKey(error.message) as string);
    } else {
      text = t(`errors.${error.code}`, values);
    }
    const detail = error.detail;
    if (typeof detail === "string" && detail !== "") {
      text +=
        error.code === "source_auth" || error.code === "rate_limited"
          ? ` (CourtListener: ${i18n.language === "en" ? `“${detail}”` : `«${detail}»`})`
          : ` (${detail})`;
    }
    return text;
  };
}

/** The error text of the current language; a new function after each change of language. */
export function useErrorText(): ErrorText {
  const { t, i18n } = useTranslation();
  return useMemo(() => makeErrorText(t, i18n), [t, i18n]);
}

/**
 * The text of a stored code (a sync or backup failure code), which comes without its numbers:
 * `errors.disk_full` for a failure the stored detail says the full disk caused, else
 * `errors.<code>` when the tables have it, else `errors.unknown`. A text
 * with placeholders is filled from `values` (the figures the screen knows now, such as the
 * cloud list's `used_bytes`, `quota_bytes` and `max_bytes`); when one of them is missing it
 * reads as `errors.<code>_plain`, the same sentence without the numbers, so that no raw
 * placeholder is ever shown. Logs nothing.
 */
export function codeText(
  t: TFunction,
  i18n: I18n,
  code: string,
  values?: Record<string, unknown> | null,
  detail?: string | null,
): string {
  if (isDiskFull({ code, detail })) return t("errors.disk_full");
  const key = `errors.${code}`;
  if (!i18n.exists(key)) return t("errors.unknown");
  const shown = shownValues(values);
  const raw = String(t(key, { skipInterpolation: true }));
  const needed = [...raw.matchAll(/\{\{\s*([\w.]+)/g)].map((match) => match[1]);
  const missing = needed.some((name) => shown[name] === undefined || shown[name] === null);
  if (missing && i18n.exists(`${key}_plain`)) return t(`${key}_plain`);
  return t(key, shown);
}
