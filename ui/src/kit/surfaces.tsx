import { CircleAlert, CircleCheck, Info, TriangleAlert, type LucideIcon } from "lucide-react";
import type { HTMLAttributes, KeyboardEvent, ReactNode } from "react";
import type { Said } from "./said";
import { badgeTones, dotTones, type Tone } from "./tones";

const join = (...parts: (string | false | undefined)[]) => parts.filter(Boolean).join(" ");

/** A white panel with a border and a soft shadow. */
export function Card({ className = "", ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={join("rounded-2xl border border-slate-200 bg-white p-6 shadow-sm", className)} {...rest} />;
}

export type AlertKind = "error" | "warning" | "success" | "info";

/** A message a screen keeps to show: a kind and a text, translated when shown. */
export interface Message {
  kind: AlertKind;
  text: Said;
}

const alertKinds: Record<AlertKind, { classes: string; icon: LucideIcon; role: "alert" | "status" }> = {
  error: { classes: "bg-red-50 text-red-800 border-red-200", icon: CircleAlert, role: "alert" },
  // Nothing failed, but something was lost or needs the lawyer's eye.
  warning: { classes: "bg-amber-50 text-amber-900 border-amber-300", icon: TriangleAlert, role: "alert" },
  success: { classes: "bg-emerald-50 text-emerald-800 border-emerald-200", icon: CircleCheck, role: "status" },
  info: { classes: "bg-brand-50 text-brand-900 border-brand-100", icon: Info, role: "status" },
};

/**
 * An error or warning (role alert), success or info message with its icon. `inRegion`: no role
 * of its own, for a message shown inside a live region that is there from the start (a region
 * that comes with its text is not announced by every screen reader).
 */
export function Alert({
  kind = "error",
  inRegion = false,
  children,
}: {
  kind?: AlertKind;
  inRegion?: boolean;
  children?: ReactNode;
}) {
  const { classes, icon: Icon, role } = alertKinds[kind];
  return (
    <div
      role={inRegion ? undefined : role}
      className={join("flex items-start gap-2.5 rounded-lg border px-4 py-3 text-sm", classes)}
    >
      <Icon className="mt-px size-4 shrink-0" aria-hidden="true" />
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: Tone;
  icon?: LucideIcon;
}

/** A small rounded label in one of the shared tones. */
export function Badge({ tone = "slate", icon: Icon, className = "", children, ...rest }: BadgeProps) {
  return (
    <span
      className={join(
        "inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium ring-1 ring-inset",
        badgeTones[tone],
        className,
      )}
      {...rest}
    >
      {Icon ? <Icon className="size-3.5 shrink-0" aria-hidden="true" /> : null}
      {children}
    </span>
  );
}

/** A coloured dot, with a pulsing halo while live. */
export function StatusDot({ tone, live = false }: { tone: Tone; live?: boolean }) {
  return (
    <span className="relative inline-flex size-2.5 shrink-0" aria-hidden="true">
      {live ? (
        <span className={join("absolute inline-flex h-full w-full animate-ping rounded-full opacity-60", dotTones[tone])} />
      ) : null}
      <span className={join("relative inline-flex size-2.5 rounded-full", dotTones[tone])} />
    </span>
  );
}

export interface TabItem<V extends string> {
  value: V;
  label: string;
  icon?: LucideIcon;
  count?: number;
}

const tabId = (panelId: string, value: string) => `${panelId}-tab-${value}`;

const TAB_MOVES: Record<string, "next" | "prev" | "first" | "last"> = {
  ArrowRight: "next",
  ArrowLeft: "prev",
  Home: "first",
  End: "last",
};

/**
 * A row of tabs; the selection belongs to the caller. The row is one Tab stop (the selected
 * tab); arrow keys, Home and End choose the next, previous, first or last tab. The selected
 * tab controls the `TabPanel` of the same `panelId`.
 */
export function Tabs<V extends string>({
  value,
  onChange,
  items,
  panelId,
  label,
}: {
  value: V;
  onChange: (value: V) => void;
  items: TabItem<V>[];
  panelId: string;
  /** What the row of tabs is about, for a screen reader. */
  label?: string;
}) {
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const move = TAB_MOVES[event.key];
    if (!move || items.length === 0) return;
    event.preventDefault();
    const at = items.findIndex((item) => item.value === value);
    const next =
      move === "first"
        ? 0
        : move === "last"
          ? items.length - 1
          : move === "next"
            ? (at + 1) % items.length
            : (at - 1 + items.length) % items.length;
    onChange(items[next].value);
    document.getElementById(tabId(panelId, items[next].value))?.focus();
  };
  return (
    <div role="tablist" aria-label={label} className="flex gap-1 border-b border-slate-200" onKeyDown={onKeyDown}>
      {items.map((item) => {
        const selected = item.value === value;
        const Icon = item.icon;
        return (
          <button
            key={item.value}
            id={tabId(panelId, item.value)}
            type="button"
            role="tab"
            aria-selected={selected}
            aria-controls={selected ? panelId : undefined}
            tabIndex={selected ? 0 : -1}
            onClick={() => onChange(item.value)}
            className={join(
              "-mb-px inline-flex cursor-pointer items-center gap-2 border-b-2 px-4 py-2.5 font-medium",
              "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand-500",
              selected ? "border-brand-700 text-brand-900" : "border-transparent text-slate-600 hover:text-slate-800",
            )}
          >
            {Icon ? <Icon className="size-4" aria-hidden="true" /> : null}
            {item.label}
            {item.count ? (
              <span
                className={join(
                  "rounded-full px-1.5 text-xs tabular-nums",
                  selected ? "bg-brand-700 text-white" : "bg-slate-200 text-slate-700",
                )}
              >
                {item.count}
              </span>
            ) : null}
          </button>
        );
      })}
    </div>
  );
}

/** The content of the selected tab of the `Tabs` with the same `panelId`, labelled by that tab. */
export function TabPanel<V extends string>({
  panelId,
  value,
  ...rest
}: { panelId: string; value: V } & HTMLAttributes<HTMLDivElement>) {
  return <div role="tabpanel" id={panelId} aria-labelledby={tabId(panelId, value)} {...rest} />;
}

export interface ScrollRegionProps extends HTMLAttributes<HTMLDivElement> {
  /** What it holds, said when focus reaches it. */
  label: string;
}

/**
 * A part that scrolls on its own (a long text, a wide table): one named stop for Tab, so that the
 * arrow and page keys scroll it as they scroll the page. The classes that make it scroll are the
 * caller's.
 */
export function ScrollRegion({ label, className = "", ...rest }: ScrollRegionProps) {
  return (
    <div
      role="region"
      tabIndex={0}
      aria-label={label}
      className={join("focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand-500", className)}
      {...rest}
    />
  );
}
