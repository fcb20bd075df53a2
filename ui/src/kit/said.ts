// A text a screen keeps to show later: the key of the message tables with its values, a
// failure to describe, an error code, or several of these in a row. It is translated when it
// is shown, never when it is kept, so a change of language shows every kept message in the new
// language.

import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { codeText, useErrorText } from "../errors/useErrorText";

export type Said =
  | { key: string; values?: Record<string, unknown> }
  | { failure: unknown }
  | { code: string; detail?: string | null }
  | { all: Said[] };

/** A kept message of the tables; a value may itself be a kept text. */
export const said = (key: string, values?: Record<string, unknown>): Said => ({ key, values });

/** A kept failure, described in the language of the moment. */
export const failed = (failure: unknown): Said => ({ failure });

/** A kept error code without a failure around it, with its fixed detail ("disk_full") if any. */
export const codeSaid = (code: string, detail?: string | null): Said => ({ code, detail });

function isSaid(value: unknown): value is Said {
  return (
    value !== null &&
    typeof value === "object" &&
    ("key" in value || "failure" in value || "code" in value || "all" in value)
  );
}

/** Turns a kept text into the words of the current language. */
export function useSay(): (text: Said) => string {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  return useCallback(
    function say(text: Said): string {
      if ("all" in text) return text.all.map(say).join(" ");
      if ("failure" in text) return errorText(text.failure);
      if ("code" in text) return codeText(t, i18n, text.code, undefined, text.detail);
      const values: Record<string, unknown> = {};
      for (const [name, value] of Object.entries(text.values ?? {})) values[name] = isSaid(value) ? say(value) : value;
      return t(text.key, values);
    },
    [t, i18n, errorText],
  );
}

/** The first words of a text, to name it by: its first line, cut to about `length` characters. */
export function beginning(text: string, length = 60): string {
  const line = text.trim().split("\n", 1)[0].trim();
  return line.length <= length ? line : `${line.slice(0, length).trimEnd()}…`;
}

/** Typed fields as lines of "Label: value", the empty ones left out. */
export function fieldLines(fields: readonly (readonly [string, string | null | undefined])[]): string {
  return fields
    .filter(([, value]) => (value ?? "").trim() !== "")
    .map(([label, value]) => `${label}: ${value}`)
    .join("\n");
}
