// The sections of the settings screen, in the order they are shown. A subsystem adds its
// section by putting one entry at its place in this list; the screen needs no other change.
// Their places, top to bottom: profile; rates; field defaults; templates; legal research;
// security; backup (local and cloud); log integrity; updates; about.

import { Coins, DatabaseBackup, FingerprintPattern, Info, RefreshCw, Scale, ShieldCheck, UserRound, type LucideIcon } from "lucide-react";
import { LayoutTemplate, ListChecks } from "lucide-react";
import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { IntegrityCheck } from "../activity";
import { BackupSection } from "../backup/BackupSection";
import { BackupStatusBadge } from "../cloud";
import { CourtListenerTokenForm } from "../research/TokenForm";
import { RatesEditor } from "../sessions";
import { FieldDefaults, TemplatesManager } from "../templates";
import { UpdatesSection } from "../update";
import { ChangePasswordForm } from "./ChangePasswordForm";
import type { SettingsContext } from "./context";
import { LockPolicyForm } from "./LockPolicyForm";
import { ProfileForm } from "./ProfileForm";

export type { SettingsContext };

export interface SettingsSectionEntry {
  /** Stable name of the section (its `data-settings-section`). */
  id: string;
  /** Message key of the section's title. */
  title: string;
  icon: LucideIcon;
  /** Shown at the right end of the section's heading. */
  Status?: ComponentType;
  Content: ComponentType<SettingsContext>;
}

function ProfileSection({ profile, onProfileSaved }: SettingsContext) {
  return <ProfileForm profile={profile} onSaved={onProfileSaved} />;
}

function SecuritySection({ status }: SettingsContext) {
  const { t } = useTranslation();
  return (
    <>
      <ChangePasswordForm />
      <h3 className="mt-8 mb-2 font-semibold text-brand-900">{t("lockout.title")}</h3>
      <LockPolicyForm initial={status.lock} />
    </>
  );
}

function RatesSection() {
  return <RatesEditor />;
}

function DefaultsSection() {
  return <FieldDefaults />;
}

function ResearchSection() {
  return <CourtListenerTokenForm />;
}

function IntegrityContent() {
  return <IntegrityCheck />;
}

function AboutSection({ status }: SettingsContext) {
  const { t } = useTranslation();
  const schema = status.schema_version ?? status.latest_schema_version;
  return (
    <div className="space-y-1 text-sm text-slate-700">
      <p>{t("settings.version", { version: status.app_version })}</p>
      <p>{t("settings.schema", { version: schema })}</p>
      <p>
        {t("settings.dataDir")}
        {": "}
        <code className="rounded bg-slate-100 px-1.5 py-0.5 font-mono text-xs break-all">{status.data_dir}</code>
      </p>
    </div>
  );
}

export const settingsSections: SettingsSectionEntry[] = [
  { id: "profile", title: "settings.profile", icon: UserRound, Content: ProfileSection },
  { id: "rates", title: "rates.title", icon: Coins, Content: RatesSection },
  { id: "defaults", title: "defaults.title", icon: ListChecks, Content: DefaultsSection },
  { id: "templates", title: "templates.title", icon: LayoutTemplate, Content: TemplatesManager },
  { id: "research", title: "research.settingsTitle", icon: Scale, Content: ResearchSection },
  { id: "security", title: "settings.security", icon: ShieldCheck, Content: SecuritySection },
  { id: "backup", title: "settings.backup", icon: DatabaseBackup, Status: BackupStatusBadge, Content: BackupSection },
  { id: "integrity", title: "integrity.title", icon: FingerprintPattern, Content: IntegrityContent },
  { id: "updates", title: "settings.updates", icon: RefreshCw, Content: UpdatesSection },
  { id: "about", title: "settings.about", icon: Info, Content: AboutSection },
];
