// The backup light's rules: from the cloud status and the current time, its tone, icon and
// text key. The first rule that matches wins.

import { Cloud, CloudAlert, CloudCheck, CloudDownload, CloudOff, LoaderCircle, RefreshCw, type LucideIcon } from "lucide-react";
import type { TFunction } from "i18next";
import type { CloudBusy, CloudStatus } from "../api";
import type { Tone } from "../kit";

export type LightKey = "busy" | "syncing" | "downloading" | "off" | "failed" | "never" | "fresh" | "stale";

/** The light of a transfer that runs: "busy" is a backup being made and sent, nothing else. */
const transferLights: Record<CloudBusy["phase"], { key: LightKey; icon: LucideIcon }> = {
  preparing: { key: "busy", icon: LoaderCircle },
  uploading: { key: "busy", icon: LoaderCircle },
  syncing: { key: "syncing", icon: RefreshCw },
  downloading: { key: "downloading", icon: CloudDownload },
};

/** The keys of a transfer under way: their icon turns and they carry no dot. */
export function isTransferLight(key: LightKey): boolean {
  return key === "busy" || key === "syncing" || key === "downloading";
}

export interface LightState {
  tone: Tone;
  icon: LucideIcon;
  key: LightKey;
  /** Whole days since the last success, for "stale" only. */
  days?: number;
}

const HOUR_MS = 3_600_000;
/** A backup up to this many hours old counts as up to date. */
export const FRESH_HOURS = 36;

export function lightState(status: CloudStatus | null, now: number): LightState | null {
  if (status === null) return null;
  if (status.busy) {
    const light = transferLights[status.busy.phase] ?? transferLights.preparing;
    return { tone: "blue", icon: light.icon, key: light.key };
  }
  if (!status.activated) return { tone: "slate", icon: CloudOff, key: "off" };
  if (status.last_error) return { tone: "amber", icon: CloudAlert, key: "failed" };
  // A time that cannot be read is no success at all: "never", not a stale light of NaN days.
  const last = status.last_success ? Date.parse(status.last_success) : Number.NaN;
  if (Number.isNaN(last)) return { tone: "amber", icon: Cloud, key: "never" };
  const hours = (now - last) / HOUR_MS;
  if (hours <= FRESH_HOURS) return { tone: "green", icon: CloudCheck, key: "fresh" };
  return { tone: "amber", icon: Cloud, key: "stale", days: Math.max(1, Math.floor(hours / 24)) };
}

/** The percent of a transfer, or null when its total is unknown. */
export function transferPercent(busy: CloudBusy): number | null {
  if (!(busy.total > 0)) return null;
  return Math.floor((busy.done / busy.total) * 100);
}

/** The light's label: a transfer's text with the percent when known, else the key's text. */
export function lightLabel(t: TFunction, state: LightState, busy: CloudBusy | null | undefined): string {
  if (isTransferLight(state.key) && busy) {
    const percent = transferPercent(busy);
    if (percent !== null) return `${t(`backupLight.${state.key}`)} ${percent}%`;
  }
  return t(`backupLight.${state.key}`, { count: state.days ?? 0 });
}
