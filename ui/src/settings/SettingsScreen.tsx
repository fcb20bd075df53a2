import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { SettingsSection } from "../lists";
import { keepInView } from "./keepInView";
import { settingsSections, type SettingsContext } from "./sections";

export interface SettingsScreenProps extends SettingsContext {
  /**
   * A section to show at once (the top bar's backup light asks for the backups); a new object
   * asks again, also for the section shown before.
   */
  jump?: { section: string } | null;
}

/**
 * Brings a section into view and takes focus to its heading, and keeps it there while the
 * sections above still load. Answers the stop of that keeping.
 */
function showSection(root: HTMLElement | null, id: string): () => void {
  const section = Array.from(root?.querySelectorAll<HTMLElement>("[data-settings-section]") ?? []).find(
    (element) => element.dataset.settingsSection === id,
  );
  const heading = section?.querySelector<HTMLElement>("h2");
  if (!root || !section || !heading) return () => undefined;
  heading.tabIndex = -1;
  section.scrollIntoView?.({ block: "start" });
  heading.focus({ preventScroll: true });
  return keepInView(root, section, heading);
}

/** The settings view: one card per section. Its messages go when the view is left. */
export function SettingsScreen({ jump = null, ...context }: SettingsScreenProps) {
  const { t } = useTranslation();
  const root = useRef<HTMLDivElement>(null);
  const kept = useRef<() => void>(() => undefined);
  const show = (id: string) => {
    kept.current();
    kept.current = showSection(root.current, id);
  };
  useEffect(() => {
    if (jump) show(jump.section);
  }, [jump]);
  useEffect(() => () => kept.current(), []);
  // Every form and row of a section that holds typed work joins the register of unsaved work
  // itself, with its texts: every way out of the screen asks first.

  return (
    <div ref={root} className="mx-auto max-w-5xl space-y-6 p-6" data-view="settings">
      <h1 className="text-3xl font-semibold text-brand-900">{t("settings.title")}</h1>
      {/* The page is long: its sections are one step away. */}
      <nav aria-label={t("settings.sections")} data-settings-nav="">
        <ul className="flex flex-wrap gap-2">
          {settingsSections.map(({ id, title }) => (
            <li key={id}>
              <button
                type="button"
                className="cursor-pointer rounded-full border border-slate-300 bg-white px-3 py-1 text-sm text-brand-700 hover:bg-brand-50"
                data-section-link={id}
                onClick={() => show(id)}
              >
                {t(title)}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      {settingsSections.map(({ id, title, icon, Status, Content }) => (
        <div key={id} className="scroll-mt-[calc(var(--topbar-h,4rem)+1rem)]" data-settings-section={id}>
          <SettingsSection title={t(title)} icon={icon} status={Status ? <Status /> : undefined}>
            <Content {...context} />
          </SettingsSection>
        </div>
      ))}
    </div>
  );
}
