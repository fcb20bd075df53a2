import { useTranslation } from "react-i18next";
import type { CloudStatus } from "../api";
import { formatBytes } from "../format";

/** The line of a running transfer: its phase, the bytes done and a bar. Nothing when idle. */
export function CloudProgress({ state }: { state: CloudStatus | null }) {
  const { t } = useTranslation();
  const busy = state?.busy;
  if (!busy) return null;
  const known = busy.total > 0;
  const percent = known ? Math.floor((busy.done / busy.total) * 100) : 0;
  return (
    <div className="space-y-1.5" data-cloud-progress={busy.phase}>
      <div className="flex items-center justify-between gap-3 text-sm text-slate-700">
        <span>{t(`cloud.phase.${busy.phase}`)}</span>
        {known ? (
          <span className="tabular-nums text-slate-500" data-progress-figures="">
            {`${formatBytes(busy.done)} / ${formatBytes(busy.total)} · ${percent}%`}
          </span>
        ) : null}
      </div>
      <div className="h-1.5 overflow-hidden rounded-full bg-slate-200">
        {known ? (
          <div className="h-full rounded-full bg-brand-600" style={{ width: `${percent}%` }} data-bar="filled" />
        ) : (
          <div className="h-full w-1/3 animate-pulse rounded-full bg-brand-600" data-bar="pulsing" />
        )}
      </div>
    </div>
  );
}
