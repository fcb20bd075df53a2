import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi, type Usage } from "../api";
import { dateFormatter, formatWait } from "../format";
import { useLoad } from "../kit";

/** The message key of a usage window by its length. */
export function windowClass(seconds: number): "minute" | "hour" | "day" | "other" {
  if (seconds <= 60) return "minute";
  if (seconds <= 3600) return "hour";
  if (seconds <= 86400) return "day";
  return "other";
}

export interface UsageMeterProps {
  refreshKey?: number;
  /** The service answered: the token it was asked with works. */
  onLoad?: () => void;
  /** The service could not be asked, or refused: the failure as thrown. */
  onFailure?: (error: unknown) => void;
}

/** How many requests the service still allows in each of its windows. */
export function UsageMeter({ refreshKey = 0, onLoad, onFailure }: UsageMeterProps) {
  const { t, i18n } = useTranslation();
  const [usage, setUsage] = useState<Usage | null>(null);

  // The callbacks are fresh functions on every render of the parent; only the key reloads.
  useLoad(
    () => researchApi.usage(),
    (answer) => {
      setUsage(answer);
      onLoad?.();
    },
    (error) => onFailure?.(error),
    [refreshKey],
  );

  // The service names the account's level in English: the levels the tables know read in the
  // interface's language, any other as the service wrote it.
  const membershipText = (level: string) => {
    const key = `research.membership.${level.trim().toLowerCase()}`;
    return /^[a-z_]+$/.test(level.trim().toLowerCase()) && i18n.exists(key) ? t(key) : level;
  };

  if (!usage || usage.rows.length === 0) return null;
  const rows = [...usage.rows].sort((a, b) => a.window_seconds - b.window_seconds);
  const exhausted = rows.filter((row) => row.remaining <= 0);
  const resets = exhausted.map((row) => row.reset_at).filter((at): at is string => !!at).sort();
  const latest = resets.at(-1);
  const resetTime = latest
    ? dateFormatter("usageReset", i18n.language, { hour: "numeric", minute: "2-digit" }).format(new Date(latest))
    : "";
  return (
    <div
      className={`rounded-lg border p-2 text-sm ${exhausted.length > 0 ? "border-amber-300 bg-amber-50 text-amber-900" : "border-slate-200 text-slate-700"}`}
      data-usage-meter={exhausted.length > 0 ? "exhausted" : "ok"}
    >
      <p>
        {t("research.usageTitle")}
        {usage.membership ? ` (${membershipText(usage.membership)})` : ""}
        {": "}
        {rows
          .map((row) =>
            t(`research.usageLeft.${windowClass(row.window_seconds)}`, { remaining: row.remaining, limit: row.limit }),
          )
          .join(" · ")}
      </p>
      {exhausted.length > 0 ? <p data-usage-exhausted="">{t("research.usageExhausted", { time: resetTime })}</p> : null}
      {usage.paused_for !== null && usage.paused_for !== undefined ? (
        <p data-usage-paused="">{t("research.usagePaused", { time: formatWait(usage.paused_for) })}</p>
      ) : null}
    </div>
  );
}
