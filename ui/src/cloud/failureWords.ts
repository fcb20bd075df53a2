// The words of the cloud's failures where the general text of a code does not fit: the service
// that limits requests is the cloud service, not the research service; and a sync runs again by
// itself (when Pendrel opens and closes, when a client's file is closed, and every few minutes),
// nowhere started by hand, so where the general text asks to try again a sync says it in its own
// words.

import type { i18n as I18n, TFunction } from "i18next";
import { codeForFullDisk, codeText } from "../errors/useErrorText";
import { codeSaid, said, type Said } from "../kit";

/** For the error text of a failed cloud call (its `here`): the codes the cloud words its own way. */
export const cloudWords: Readonly<Record<string, string>> = { rate_limited: "cloud.reason.rateLimited" };

/** The key of the sync's own reason for a stored failure, or null where the general one fits. */
function syncReasonKey(code: string, detail: string | null | undefined): string | null {
  if (codeForFullDisk(code, detail)) return "cloud.reason.diskFull";
  if (code === "server") return "cloud.reason.server";
  if (code === "rate_limited") return "cloud.reason.rateLimited";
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
