import { useTranslation } from "react-i18next";
import { SettingsSection } from "../lists";
import { settingsSections, type SettingsContext } from "./sections";

export type SettingsScreenProps = SettingsContext;

/** The settings view: one card per section. Its messages go when the view is left. */
export function SettingsScreen(props: SettingsScreenProps) {
  const { t } = useTranslation();
  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="settings">
      <h1 className="text-3xl font-semibold text-brand-900">{t("settings.title")}</h1>
      {settingsSections.map(({ id, title, icon, Status, Content }) => (
        <div key={id} data-settings-section={id}>
          <SettingsSection title={t(title)} icon={icon} status={Status ? <Status /> : undefined}>
            <Content {...props} />
          </SettingsSection>
        </div>
      ))}
    </div>
  );
}
