import { CircleCheck, CircleDot, CirclePause, Hourglass, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { caseStatuses, type CaseStatus } from "../api";

export { caseStatuses };

/** Colours, icon and label key of each case status. */
export const caseStatusStyles: Record<CaseStatus, { classes: string; dot: string; icon: LucideIcon; label: string }> = {
  open: {
    classes: "bg-emerald-100 text-emerald-800 border-emerald-300",
    dot: "bg-emerald-500",
    icon: CircleDot,
    label: "cases.status.open",
  },
  pending: {
    classes: "bg-amber-100 text-amber-800 border-amber-300",
    dot: "bg-amber-500",
    icon: Hourglass,
    label: "cases.status.pending",
  },
  on_hold: {
    classes: "bg-sky-100 text-sky-800 border-sky-300",
    dot: "bg-sky-500",
    icon: CirclePause,
    label: "cases.status.on_hold",
  },
  closed: {
    classes: "bg-slate-200 text-slate-700 border-slate-300",
    dot: "bg-slate-400",
    icon: CircleCheck,
    label: "cases.status.closed",
  },
};

/** A status as the backend reads it: anything unknown counts as open. */
export function statusOf(text: string): CaseStatus {
  return text === "pending" || text === "on_hold" || text === "closed" ? text : "open";
}

/** A small pill with the status's colours, icon and label. */
export function CaseStatusBadge({ status }: { status: CaseStatus }) {
  const { t } = useTranslation();
  const style = caseStatusStyles[statusOf(status)];
  const Icon = style.icon;
  return (
    <span
      className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium ${style.classes}`}
      data-case-status={statusOf(status)}
    >
      <Icon className="size-3.5" aria-hidden="true" />
      {t(style.label)}
    </span>
  );
}
