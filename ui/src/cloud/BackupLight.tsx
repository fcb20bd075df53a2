import { useTranslation } from "react-i18next";
import type { BackupLightProps } from "../frame/TopBar";
import { Badge } from "../kit";
import { dotTones, type Tone } from "../kit/tones";
import { isTransferLight, lightLabel, lightState } from "./lightState";
import { useCloudState } from "./useCloudState";

const textTones: Record<Tone, string> = {
  green: "text-emerald-700",
  amber: "text-amber-700",
  red: "text-red-700",
  blue: "text-brand-700",
  slate: "text-slate-500",
};

/** The top bar's light: how recent the last cloud backup is. Opens the settings screen. */
export function BackupLight({ onOpen, disabled }: BackupLightProps) {
  const { t } = useTranslation();
  const [status] = useCloudState();
  const state = lightState(status, Date.now());
  if (state === null) return null;
  const label = lightLabel(t, state, status?.busy);
  const Icon = state.icon;
  return (
    <button
      type="button"
      aria-label={label}
      title={`${label} — ${t("backupLight.title")}`}
      disabled={disabled}
      onClick={() => {
        if (!disabled) onOpen();
      }}
      data-backup-light={state.key}
      className={`inline-flex cursor-pointer items-center gap-2 rounded-lg px-2.5 py-2 text-sm font-medium hover:bg-slate-50 disabled:cursor-default ${textTones[state.tone]}`}
    >
      <span className="relative inline-flex">
        <Icon className={isTransferLight(state.key) ? "size-[18px] animate-spin" : "size-[18px]"} aria-hidden="true" />
        {!isTransferLight(state.key) ? (
          <span
            className={`absolute -right-0.5 -bottom-0.5 size-2 rounded-full ring-2 ring-white ${dotTones[state.tone]}`}
            aria-hidden="true"
          />
        ) : null}
      </span>
      <span className="hidden whitespace-nowrap 2xl:inline">{label}</span>
    </button>
  );
}

/** The settings screen's badge of the same state; nothing when the cloud is off. */
export function BackupStatusBadge() {
  const { t } = useTranslation();
  const [status] = useCloudState();
  const state = lightState(status, Date.now());
  if (state === null || state.key === "off") return null;
  return (
    <Badge tone={state.tone} icon={state.icon} data-backup-badge={state.key}>
      {t(`backupLight.${state.key}`, { count: state.days ?? 0 })}
    </Badge>
  );
}
