import { ChartColumn, Lock, Scale, Settings, type LucideIcon } from "lucide-react";
import { useLayoutEffect, useRef, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import type { Profile } from "../api";
import { Button, LanguageSwitch, Logo } from "../kit";
import { useBarNote } from "./barNote";

export type MainView = "home" | "research" | "reports" | "settings";

/** The cloud backup light's inputs; the light itself belongs to the cloud screens. */
export interface BackupLightProps {
  onOpen: () => void;
  disabled: boolean;
}

export interface TopBarProps {
  profile?: Profile | null;
  /** A work session runs on an open archive: everything but the language is disabled. */
  archiveOpen: boolean;
  view: MainView;
  onHome: () => void;
  onResearch: () => void;
  onReports: () => void;
  onSettings: () => void;
  /** The backup light's press: the settings at their backup section (else the settings). */
  onBackupSettings?: () => void;
  onLock: () => void;
  /** The cloud backup light; draws nothing until the frame supplies it. */
  BackupLight?: ComponentType<BackupLightProps>;
}

/** The header of the unlocked main frame. */
export function TopBar({
  profile,
  archiveOpen,
  view,
  onHome,
  onResearch,
  onReports,
  onSettings,
  onBackupSettings,
  onLock,
  BackupLight,
}: TopBarProps) {
  const { t } = useTranslation();
  // The bar's height, for the sticky bars of the screens below it.
  const bar = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = bar.current;
    if (!element) return;
    const publish = () => document.documentElement.style.setProperty("--topbar-h", `${element.offsetHeight}px`);
    publish();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(publish);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const closeFirst = archiveOpen ? t("archive.closeFirst") : undefined;
  const { note, tell } = useBarNote(archiveOpen);
  // While a client is open the buttons stay focusable (aria-disabled, not disabled), so that
  // a keyboard or screen-reader user reaches them, and a press says why they do nothing.
  const unlessLocked = (action: () => void, reason = "archive.closeFirst") => () => {
    if (archiveOpen) tell(reason);
    else action();
  };

  const viewButton = (target: MainView, Icon: LucideIcon, label: string, onClick: () => void, reason?: string) => {
    const active = !archiveOpen && view === target;
    return (
      <Button
        variant="ghost"
        className={active ? "whitespace-nowrap bg-brand-50 text-brand-900" : "whitespace-nowrap"}
        aria-current={active ? "page" : undefined}
        unavailable={archiveOpen}
        title={archiveOpen ? t(reason ?? "archive.closeFirst") : undefined}
        onClick={unlessLocked(onClick, reason)}
      >
        <Icon className="size-[18px]" aria-hidden="true" />
        {label}
      </Button>
    );
  };

  return (
    <header
      ref={bar}
      className="sticky top-0 z-40 flex items-center justify-between gap-3 border-b border-slate-200 bg-white px-6 py-3"
    >
      <button
        type="button"
        className="flex cursor-pointer items-center gap-4 text-left aria-disabled:cursor-default"
        aria-disabled={archiveOpen || undefined}
        title={closeFirst}
        onClick={unlessLocked(onHome)}
      >
        <Logo />
        {profile ? (
          <span className="hidden max-w-56 truncate text-sm whitespace-nowrap text-slate-500 xl:inline">
            {profile.firm_name}
          </span>
        ) : null}
      </button>
      <div className="flex items-center gap-1.5">
        {BackupLight ? <BackupLight onOpen={onBackupSettings ?? onSettings} disabled={archiveOpen} /> : null}
        <LanguageSwitch />
        {viewButton("research", Scale, t("research.nav"), onResearch, "research.inArchiveHint")}
        {viewButton("reports", ChartColumn, t("reports.nav"), onReports)}
        {viewButton("settings", Settings, t("home.settings"), onSettings)}
        <Button
          variant="secondary"
          className="whitespace-nowrap"
          unavailable={archiveOpen}
          title={closeFirst}
          onClick={unlessLocked(onLock)}
        >
          <Lock className="size-4" aria-hidden="true" />
          {t("home.lock")}
        </Button>
      </div>
      {/* Always there, so that a note put in it is announced. */}
      <p role="status" className="pointer-events-none absolute top-full right-6 mt-1" data-bar-note="">
        {note ? (
          <span key={note.count} className="block rounded-md bg-slate-800 px-3 py-1.5 text-sm text-white shadow-md">
            {t(note.key)}
          </span>
        ) : null}
      </p>
    </header>
  );
}
