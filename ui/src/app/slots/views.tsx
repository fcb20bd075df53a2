// Where the main views join the frame. The home screen, the archive view, the new-archive
// dialog, research and reports belong to their own screens; until those exist, these stand in
// with the frame's inputs so that replacing one is a change of import here.

import { useTranslation } from "react-i18next";
import type { MigrationInfo, Profile } from "../../api";
import { Modal } from "../../frame/Modal";
import { Alert, Button, Card } from "../../kit";
import type { OpenSession } from "./workSession";

export interface HomeScreenProps {
  profile: Profile | null;
  migration: MigrationInfo | null;
  currency: string;
  onNew: () => void;
  onOpen: (archiveId: string) => void;
}

/** The home view: greets the lawyer and notes a data update made by the last unlock. */
export function HomeScreen({ profile, migration }: HomeScreenProps) {
  const { t } = useTranslation();
  const updated = migration !== null && migration.from > 0 && migration.from < migration.to;
  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="home">
      {updated ? <Alert kind="info">{t("home.dataUpdated", { to: migration.to })}</Alert> : null}
      <h1 className="text-3xl font-semibold text-brand-900">
        {profile ? t("home.greeting", { name: profile.full_name }) : t("common.loading")}
      </h1>
    </div>
  );
}

/** The research view. */
export function ResearchScreen() {
  const { t } = useTranslation();
  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="research">
      <h1 className="text-3xl font-semibold text-brand-900">{t("research.title")}</h1>
      <Card>
        <p className="text-slate-600">{t("research.intro")}</p>
      </Card>
    </div>
  );
}

/** The reports view. */
export function ReportsScreen() {
  const { t } = useTranslation();
  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="reports">
      <h1 className="text-3xl font-semibold text-brand-900">{t("reports.title")}</h1>
    </div>
  );
}

export interface ArchiveViewProps {
  open: OpenSession;
  profile: Profile | null;
  onCaseChange: (caseId: string | null) => void;
  onRequestClose: () => void;
}

/** The whole content while a work session runs on an archive. */
export function ArchiveView({ open, onRequestClose }: ArchiveViewProps) {
  const { t } = useTranslation();
  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="archive">
      <div className="flex items-center justify-between gap-3">
        <h1 className="text-3xl font-semibold text-brand-900">{open.archive_name}</h1>
        <Button variant="secondary" onClick={onRequestClose}>
          {t("archive.close")}
        </Button>
      </div>
    </div>
  );
}

export interface NewArchiveDialogProps {
  onCancel: () => void;
  onCreated: (result: { archive: { id: string } }) => void;
}

/** Creates a client archive. */
export function NewArchiveDialog({ onCancel }: NewArchiveDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal onClose={onCancel}>
      <h2 className="text-xl font-semibold text-brand-900">{t("home.newArchive")}</h2>
      <div className="mt-6 flex justify-end">
        <Button variant="ghost" onClick={onCancel}>
          {t("common.cancel")}
        </Button>
      </div>
    </Modal>
  );
}
