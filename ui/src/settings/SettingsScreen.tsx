import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { SettingsSection } from "../lists";
import { useTellUnsaved, useUnsavedKeys } from "../kit";
import { settingsSections, type SettingsContext } from "./sections";

export interface SettingsScreenProps extends Omit<SettingsContext, "onUnsaved"> {
  /** Whether any section holds typed values that are not saved, so that leaving can ask first. */
  onUnsavedChange?: (unsaved: boolean) => void;
}

/** The settings view: one card per section. Its messages go when the view is left. */
export function SettingsScreen({ onUnsavedChange, ...context }: SettingsScreenProps) {
  const { t } = useTranslation();
  const [unsavedSections, onUnsaved] = useUnsavedKeys();
  const unsaved = unsavedSections.size > 0;
  const tell = useTellUnsaved(unsaved, onUnsavedChange);
  useEffect(() => () => tell.current?.(false), []);

  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="settings">
      <h1 className="text-3xl font-semibold text-brand-900">{t("settings.title")}</h1>
      {settingsSections.map(({ id, title, icon, Status, Content }) => (
        <div key={id} data-settings-section={id}>
          <SettingsSection title={t(title)} icon={icon} status={Status ? <Status /> : undefined}>
            <Content {...context} onUnsaved={onUnsaved} />
          </SettingsSection>
        </div>
      ))}
    </div>
  );
}
