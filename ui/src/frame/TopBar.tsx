import { ChartColumn, Lock, Scale, Settings, type LucideIcon } from "lucide-react";
import { useLayoutEffect, useRef, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import type { Profile } from "../api";
import { Button, LanguageSwitch, Logo } from "../kit";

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
  // While a client is open the buttons stay focusable (aria-disabled, not disabled), so that
  // a keyboard or screen-reader user reaches them and hears why they do nothing.
  const locked = archiveOpen ? { "aria-disabled": true as const } : {};
  const unlessLocked = (action: () => void) => () => {
    if (!archiveOpen) action();
  };
  const lockedLook = "aria-disabled:cursor-not-allowed aria-disabled:text-slate-400 aria-disabled:hover:bg-transparent";

  const viewButton = (target: MainView, Icon: LucideIcon, label: string, onClick: () => void, title?: string) => {
    const active = !archiveOpen && view === target;
    return (
      <Button
        variant="ghost"
        className={`${active ? "whitespace-nowrap bg-brand-50 text-brand-900" : "whitespace-nowrap"} ${lockedLook}`}
        aria-current={active ? "page" : undefined}
        {...locked}
        title={title}
        onClick={unlessLocked(onClick)}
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
        {...locked}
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
        {viewButton("research", Scale, t("research.nav"), onResearch,
          archiveOpen ? t("research.inArchiveHint") : undefined)}
        {viewButton("reports", ChartColumn, t("reports.nav"), onReports, closeFirst)}
        {viewButton("settings", Settings, t("home.settings"), onSettings, closeFirst)}
        <Button
          variant="secondary"
          className={`whitespace-nowrap ${lockedLook}`}
          {...locked}
          title={closeFirst}
          onClick={unlessLocked(onLock)}
        >
          <Lock className="size-4" aria-hidden="true" />
          {t("home.lock")}
        </Button>
      </div>
    </header>
  );
}
