// The open archive: its header, the cases bar and the tabs, with the places other screens fill.

import { IdCard, FileText, Paperclip, RotateCcwClock, Scale, StickyNote } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Profile } from "../api";
import { ofClient } from "../frame/heldWork";
import { KeptDraftsScope } from "../frame/keptDrafts";
import { WorkAreaHost } from "../frame/workArea";
import { Alert, TabPanel, Tabs, type TabItem, useSay } from "../kit";
import { ArchiveHeader } from "./ArchiveHeader";
import type { ArchiveTab, ArchiveViewSlots, OpenArchiveSession } from "./archiveSlots";
import { ArchiveTabBody } from "./ArchiveTabBody";
import { CasesBar } from "./CasesBar";
import { useArchiveView } from "./useArchiveView";

export { filesDroppedEvent } from "./archiveSlots";
export type { ArchiveTab, ArchiveViewSlots, AttachmentImportFlow, OpenArchiveSession } from "./archiveSlots";

export interface ArchiveViewProps {
  open: OpenArchiveSession;
  profile: Profile | null;
  onCaseChange: (caseId: string | null) => void;
  onRequestClose: () => void;
  slots?: ArchiveViewSlots;
}

/** The open archive: header, cases bar and tabs. */
export function ArchiveView({ open, profile, onCaseChange, onRequestClose, slots = {} }: ArchiveViewProps) {
  const { t } = useTranslation();
  const say = useSay();
  const archiveId = open.session.archive_id;
  const view = useArchiveView(archiveId, slots, onCaseChange, onRequestClose);
  const { tab, filter, cases, exportMessage, loadError, dropMessage } = view;

  const tabs: TabItem<ArchiveTab>[] = [
    { value: "notes", label: t("archive.tabs.notes"), icon: StickyNote },
    { value: "documents", label: t("archive.tabs.documents"), icon: FileText },
    { value: "attachments", label: t("archive.tabs.attachments"), icon: Paperclip },
    { value: "research", label: t("archive.tabs.research"), icon: Scale },
    { value: "details", label: t("archive.tabs.details"), icon: IdCard },
    { value: "history", label: t("archive.tabs.history"), icon: RotateCcwClock },
  ];

  // A dialog opened over the client (a case, a correction, a quote) names its texts as the client's.
  return (
    <KeptDraftsScope drafts={view.drafts} place={ofClient(view.detail?.archive.display_name ?? open.archive_name)}>
      <WorkAreaHost>
        {(compact) => (
          <div
            // One width for every tab: the view does not jump when its tab changes.
            className={`mx-auto max-w-7xl px-6 ${compact ? "space-y-3 py-3" : "space-y-5 py-6"}`}
            data-view="archive"
            data-archive-id={archiveId}
          >
            {/* While a document, a file or an opinion is open the header takes one line and the
                cases bar steps aside, so that the work area starts near the top of the window. */}
            <ArchiveHeader
              compact={compact}
              open={open}
              row={view.detail?.archive ?? null}
              hasPhoto={view.hasPhoto}
              photoVersion={view.photoVersion}
              SessionControls={slots.sessionControls}
              onPhotoClick={() => view.chooseTab("details")}
              onExport={() => void view.exportFolder()}
              onRequestClose={view.requestClose}
            />

            {exportMessage !== null ? (
              <div data-export-msg={exportMessage.kind}>
                <Alert kind={exportMessage.kind}>{say(exportMessage.text)}</Alert>
              </div>
            ) : null}
            {loadError !== null ? <Alert kind="error">{say(loadError)}</Alert> : null}

            {compact ? null : (
              <CasesBar
                archiveId={archiveId}
                cases={cases}
                filter={filter}
                onFilter={view.setFilter}
                onChanged={view.reloadCases}
              />
            )}

            <Tabs
              value={tab}
              onChange={view.chooseTab}
              items={tabs}
              panelId="archive-tab-panel"
              label={t("archive.sections")}
            />
            {/* Over the list only: an open file has the window to itself. */}
            {tab === "attachments" && dropMessage !== null && !compact ? (
              <div data-drop-message="">
                <Alert kind="info">{say(dropMessage)}</Alert>
              </div>
            ) : null}
            <TabPanel panelId="archive-tab-panel" value={tab} data-archive-tab={tab}>
              <ArchiveTabBody
                tab={tab}
                archiveId={archiveId}
                detail={view.detail}
                profile={profile}
                filter={filter}
                cases={cases}
                slots={slots}
                hasPhoto={view.hasPhoto}
                attachmentsKey={view.attachmentsKey}
                attachmentsVisit={view.attachmentsVisit}
                onCasesChanged={view.reloadCases}
                onAttachmentsChanged={view.refreshAttachments}
                onSaved={view.setDetail}
                onPhoto={view.onPhoto}
              />
            </TabPanel>
            {view.importFlow?.dialog ?? null}
          </div>
        )}
      </WorkAreaHost>
    </KeptDraftsScope>
  );
}
