// Where the main views join the frame. The home screen, the archive view and the new-archive
// dialog are the archive screens; the reports view is the billing report; the research view is
// the case-law search.
// The open archive's places for other screens are filled below (`archiveSlots`): a place left
// out stays empty in the view.
// The research and reports views and the documents (the editor), attachments (the PDF viewer)
// and research tabs load their code the first time they are shown (`lazyPart`): nothing here
// imports them but through import().

import { useTranslation } from "react-i18next";
import type { Profile } from "../../api";
import { HistoryTab } from "../../activity";
import { usePdfReaderScope } from "../../attachments/readerScope";
import { useAttachFiles } from "../../attachments/useAttachFiles";
import {
  ArchiveView as ArchiveScreen,
  CaseStatusTable,
  HomeScreen as ArchiveListScreen,
  NewArchiveDialog as NewArchiveScreen,
  type ArchiveViewSlots,
  type Case,
  type HomeScreenProps as ArchiveListProps,
} from "../../archives";
import { Alert, lazyPart } from "../../kit";
import type { ResearchTabProps } from "../../research";
import { sessionsTable } from "../../sessions";
import { UpdateBanner } from "../../update";
import { SessionControls, type OpenSession } from "./workSession";

/** The archive list's own props; the update banner is placed here. */
export type HomeScreenProps = Omit<ArchiveListProps, "banner">;

/** The home view: the list of client archives. */
export function HomeScreen(props: HomeScreenProps) {
  return (
    <>
      <UpdateBanner />
      <ArchiveListScreen {...props} />
    </>
  );
}

const ResearchSearch = lazyPart(async () => (await import("../../research/ResearchSearch")).ResearchSearch);

/** The research view. */
export function ResearchScreen() {
  const { t } = useTranslation();
  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="research">
      <h1 className="text-3xl font-semibold text-brand-900">{t("research.title")}</h1>
      <p className="text-slate-600">{t("research.intro")}</p>
      <Alert kind="info">{t("research.openArchiveHint")}</Alert>
      <ResearchSearch />
    </div>
  );
}

/** The reports view. */
export const ReportsScreen = lazyPart(async () => (await import("../../reports/ReportsScreen")).ReportsScreen);

/** The history tab: the activity screens' tab with the case status timeline in its place. */
function ArchiveHistory({ archiveId, cases, caseFilter }: { archiveId: string; cases: readonly Case[]; caseFilter: string }) {
  return (
    <HistoryTab
      archiveId={archiveId}
      cases={cases}
      caseFilter={caseFilter}
      sessionsTable={sessionsTable}
      statusCard={({ changes }) =>
        cases.length > 0 || changes.length > 0 ? (
          <CaseStatusTable changes={changes} cases={cases} caseFilter={caseFilter} />
        ) : null
      }
    />
  );
}

/**
 * The research tab, with the case-law search that saves into the open archive and the import
 * of files downloaded from the courts' own sites.
 */
function ArchiveResearch(props: ResearchTabProps) {
  const fileImport = useAttachFiles();
  return <ResearchTab {...props} search={ResearchSearch} fileImport={fileImport} />;
}

const ResearchTab = lazyPart(async () => (await import("../../research/ResearchTab")).ResearchTab);

// The documents, attachments and research tabs and the attachment import flow join here.
const archiveSlots: ArchiveViewSlots = {
  sessionControls: SessionControls,
  documents: lazyPart(async () => (await import("../../documents/DocumentsTab")).DocumentsTab),
  attachments: lazyPart(async () => (await import("../../attachments/AttachmentsTab")).AttachmentsTab),
  useAttachmentImport: useAttachFiles,
  history: ArchiveHistory,
  research: ArchiveResearch,
};

export interface ArchiveViewProps {
  open: OpenSession;
  profile: Profile | null;
  onCaseChange: (caseId: string | null) => void;
  onRequestClose: () => void;
}

/** The whole content while a work session runs on an archive. */
export function ArchiveView(props: ArchiveViewProps) {
  // The PDF reader warmed by the attachments tab stays until the client closes.
  usePdfReaderScope();
  return <ArchiveScreen {...props} slots={archiveSlots} />;
}

export interface NewArchiveDialogProps {
  onCancel: () => void;
  onCreated: (result: { archive: { id: string } }) => void;
}

/** Creates a client archive. */
export function NewArchiveDialog(props: NewArchiveDialogProps) {
  return <NewArchiveScreen {...props} />;
}
