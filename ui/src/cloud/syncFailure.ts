// The words of a failed sync. A sync runs again by itself (when Pendrel opens and closes, when a
// client's file is closed, and every few minutes), and nowhere does the lawyer start one by hand:
// where the general text of a failure asks to try again, or names the research service, a sync
// says it in its own words.

import type { i18n as I18n, TFunction } from "i18next";
import { codeForFullDisk, codeText } from "../errors/useErrorText";
import { codeSaid, said, type Said } from "../kit";

/** The key of the sync's own reason for a stored failure, or null where the general one fits. */
function syncReasonKey(code: string, detail: string | null | undefined): string | null {
  if (codeForFullDisk(code, detail)) return "cloud.syncReason.diskFull";
  if (code === "server") return "cloud.syncReason.server";
  if (code === "rate_limited") return "cloud.syncReason.rateLimited";
  return null;
}

/** Why a sync failed, as one sentence of the current language (`values` as for codeText). */
export function syncReasonText(
  t: TFunction,
  i18n: I18n,
  code: string,
  detail?: string | null,
  values?: Record<string, unknown> | null,
): string {
  const key = syncReasonKey(code, detail);
  return key !== null ? t(key) : codeText(t, i18n, code, values, detail);
}

/** Why a sync failed, kept to be said in the language of the moment. */
export function syncReasonSaid(code: string, detail?: string | null): Said {
  const key = syncReasonKey(code, detail);
  return key !== null ? said(key) : codeSaid(code, detail);
}

/**
 * The sync line's sentence for a stored failure: a full disk says that the sync runs again by
 * itself and finishes once there is space, and what frees it.
 */
export function syncFailedText(
  t: TFunction,
  i18n: I18n,
  code: string,
  detail?: string | null,
  values?: Record<string, unknown> | null,
): string {
  if (codeForFullDisk(code, detail)) return t("cloud.syncFailedDiskFull");
  return t("cloud.syncFailed", { reason: syncReasonText(t, i18n, code, detail, values) });
}
