// Turns whatever a failed command call rejected with into one sentence of the message tables.
// The backend's own `message` is never shown.

import type { i18n as I18n, TFunction } from "i18next";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { isCommandError } from "../api";
import { formatBytes, formatWait } from "../format";

export type ErrorText = (error: unknown) => string;

export function makeErrorText(t: TFunction, i18n: I18n): ErrorText {
  return (error: unknown): string => {
    if (!isCommandError(error) || !i18n.exists(`errors.${error.code}`)) {
      console.error(error);
      return t("errors.unknown");
    }
    const values: Record<string, unknown> = {};
    const raw = error.values;
    if (raw !== null && typeof raw === "object") {
      for (const [name, value] of Object.entries(raw)) {
        values[name] = name.endsWith("_bytes") && typeof value === "number" ? formatBytes(value) : value;
      }
    }
    let text: string;
    const wait = error.retry_after;
    if (error.code === "rate_limited" && typeof wait === "number" && wait !== 0) {
      text = t("errors.rate_limited_wait", { time: formatWait(wait) });
    } else {
      text = t(`errors.${error.code}`, values);
    }
    const detail = error.detail;
    if (typeof detail === "string" && detail !== "") {
      text +=
        error.code === "source_auth" || error.code === "rate_limited"
          ? ` (CourtListener: «${detail}»)`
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
 * The text of a bare stored code (a sync or backup failure code) with no values and no
 * detail: `errors.<code>` when the tables have it, else `errors.unknown`. Logs nothing.
 */
export function codeText(t: TFunction, i18n: I18n, code: string): string {
  return i18n.exists(`errors.${code}`) ? t(`errors.${code}`) : t("errors.unknown");
}
