import {
  CircleCheck,
  FileText,
  FolderDown,
  IdCard,
  Paperclip,
  RotateCcwClock,
  Scale,
  StickyNote,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, caseIdOfFilter, casesApi, listen, type CaseFilter, type Profile } from "../api";
import { isEnglish } from "../i18n/lang";
import { WorkAreaHost } from "../frame/workArea";
import { Alert, Button, TabPanel, Tabs, type Message, type TabItem, failed, said, useSay, type Said } from "../kit";
import { ArchivePhoto } from "./ArchivePhoto";
import { caseFilterLabel } from "./caseLabels";
import { CasesBar } from "./CasesBar";
import { DetailsTab } from "./DetailsTab";
import { NotesTab } from "./NotesTab";
import type { Archive, Case, PickedFiles } from "./types";

/** The backend event of files dropped on the window and staged for import. */
export const filesDroppedEvent = "files-dropped";

export type ArchiveTab = "notes" | "documents" | "attachments" | "research" | "details" | "history";

/** The open work session as the session commands answer it (the members this view reads). */
export interface OpenArchiveSession {
  session: { id: string; archive_id: string; opened_at: string };
  archive_name: string;
}

/** The attachment import flow: its operation and the dialog it may show. */
export interface AttachmentImportFlow {
  /**
   * Imports staged files into the archive (and case). Answers the attachments added, or null
   * when the user cancelled; `beforeImport` runs just before the import itself starts.
   */
  attach: (
    picked: PickedFiles,
    archiveId: string,
    caseId: string | null,
    placeLabel: string,
    beforeImport: () => void,
  ) => Promise<unknown[] | null>;
  dialog: ReactNode;
}

/**
 * What other screens place inside the open archive. Each is absent until its screens exist;
 * the view then leaves that place empty. The object must be a module constant: the import
 * hook is called on every render when present.
 */
export interface ArchiveViewSlots {
  sessionControls?: ComponentType<{ open: OpenArchiveSession }>;
  documents?: ComponentType<{
    archive: Archive;
    profile: Profile | null;
    caseFilter: CaseFilter;
    cases: readonly Case[];
    onChanged: () => void;
  }>;
  attachments?: ComponentType<{
    archiveId: string;
    caseFilter: CaseFilter;
    cases: readonly Case[];
    refreshKey: number;
    onChanged: () => void;
  }>;
  research?: ComponentType<{
    archiveId: string;
    caseFilter: CaseFilter;
    cases: readonly Case[];
    onChanged: () => void;
  }>;
  history?: ComponentType<{ archiveId: string; cases: readonly Case[]; caseFilter: CaseFilter }>;
  useAttachmentImport?: () => AttachmentImportFlow;
}

export interface ArchiveViewProps {
  open: OpenArchiveSession;
  profile: Profile | null;
  onCaseChange: (caseId: string | null) => void;
  onRequestClose: () => void;
  slots?: ArchiveViewSlots;
}

const noImport = (): AttachmentImportFlow | null => null;

/** The open archive: header, cases bar and tabs. */
export function ArchiveView({ open, profile, onCaseChange, onRequestClose, slots = {} }: ArchiveViewProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const archiveId = open.session.archive_id;

  const [detail, setDetail] = useState<Archive | null>(null);
  const [hasPhoto, setHasPhoto] = useState(false);
  const [photoVersion, setPhotoVersion] = useState(0);
  const [tab, setTab] = useState<ArchiveTab>("notes");
  const [filter, setFilter] = useState<CaseFilter>("all");
  const [cases, setCases] = useState<Case[]>([]);
  const [loadError, setLoadError] = useState<Said | null>(null);
  const [exportMessage, setExportMessage] = useState<Message | null>(null);
  const [dropMessage, setDropMessage] = useState<Said | null>(null);
  const [attachmentsKey, setAttachmentsKey] = useState(0);
  // Raised by a click on the Attachments tab while it is shown: the tab starts afresh at its
  // list, leaving a file viewer.
  const [attachmentsVisit, setAttachmentsVisit] = useState(0);

  const importFlow = (slots.useAttachmentImport ?? noImport)();

  // What the load and the listener read: the archive they started for, the texts of now.
  const currentArchive = useRef(archiveId);
  currentArchive.current = archiveId;

  const loadCases = useCallback(async () => {
    const forArchive = archiveId;
    try {
      const answer = await casesApi.list(forArchive);
      if (currentArchive.current === forArchive) setCases(answer);
    } catch (error) {
      if (currentArchive.current === forArchive) setLoadError(failed(error));
    }
  }, [archiveId]);

  useEffect(() => {
    let current = true;
    setDetail(null);
    setHasPhoto(false);
    setLoadError(null);
    setCases([]);
    setFilter("all");
    setTab("notes");
    archivesApi.getArchive(archiveId).then(
      (answer) => {
        if (current) setDetail(answer);
      },
      (error: unknown) => {
        if (current) setLoadError(failed(error));
      },
    );
    archivesApi.archivePhoto(archiveId).then(
      (answer) => {
        if (current) setHasPhoto(answer !== null && answer !== undefined);
      },
      () => {
        // the flag stays false
      },
    );
    void loadCases();
    return () => {
      current = false;
    };
  }, [archiveId, loadCases]);

  // The shell offers the chosen case when the session is billed.
  useEffect(() => {
    onCaseChange(caseIdOfFilter(filter));
  }, [filter, onCaseChange]);

  const exportFolder = async () => {
    setExportMessage({ kind: "info", text: said("clientExport.working") });
    try {
      const answer = await archivesApi.exportArchives([archiveId], isEnglish(i18n.language) ? "en" : "es");
      if (answer === null || answer.length === 0) {
        setExportMessage(null);
      } else {
        setExportMessage({ kind: "success", text: said("clientExport.done", { path: answer[0].folder }) });
      }
    } catch (error) {
      setExportMessage({ kind: "error", text: failed(error) });
    }
  };

  // Files dropped on the window go to the attachments of the scope shown.
  const dropState = useRef({ filter, cases, importFlow, t });
  dropState.current = { filter, cases, importFlow, t };
  useEffect(() => {
    return listen<unknown>(filesDroppedEvent, (payload) => {
      const picked = payload as PickedFiles | null;
      if (!picked || typeof picked !== "object" || !Array.isArray(picked.names)) return;
      const { filter: scope, cases: known, importFlow: flow, t: tNow } = dropState.current;
      setTab("attachments");
      setDropMessage(null);
      if (!flow) return;
      const place = caseFilterLabel(scope, known, tNow("cases.general"));
      flow
        .attach(picked, archiveId, caseIdOfFilter(scope), place, () => setDropMessage(said("attachments.encrypting")))
        .then(
          (added) => {
            if (currentArchive.current !== archiveId) return;
            if (added === null) setDropMessage(null);
            else if (added.length === 0) setDropMessage(said("attachments.noneAdded"));
            else setDropMessage(said("attachments.added", { count: added.length }));
            setAttachmentsKey((key) => key + 1);
          },
          (error: unknown) => {
            if (currentArchive.current === archiveId) setDropMessage(failed(error));
          },
        );
    });
  }, [archiveId]);

  const reloadCases = useCallback(() => void loadCases(), [loadCases]);
  const onPhoto = useCallback((value: boolean) => {
    setHasPhoto(value);
    setPhotoVersion((v) => v + 1);
  }, []);

  const tabs: TabItem<ArchiveTab>[] = [
    { value: "notes", label: t("archive.tabs.notes"), icon: StickyNote },
    { value: "documents", label: t("archive.tabs.documents"), icon: FileText },
    { value: "attachments", label: t("archive.tabs.attachments"), icon: Paperclip },
    { value: "research", label: t("archive.tabs.research"), icon: Scale },
    { value: "details", label: t("archive.tabs.details"), icon: IdCard },
    { value: "history", label: t("archive.tabs.history"), icon: RotateCcwClock },
  ];

  const { sessionControls: SessionControls, documents: Documents, attachments: Attachments } = slots;
  const { research: Research, history: History } = slots;
  const row = detail?.archive ?? null;

  let body: ReactNode = null;
  switch (tab) {
    case "notes":
      body = <NotesTab archiveId={archiveId} caseFilter={filter} cases={cases} />;
      break;
    case "documents":
      body =
        Documents && detail ? (
          <Documents archive={detail} profile={profile} caseFilter={filter} cases={cases} onChanged={reloadCases} />
        ) : null;
      break;
    case "attachments":
      body = (
        <>
          {Attachments ? (
            <Attachments
              key={attachmentsVisit}
              archiveId={archiveId}
              caseFilter={filter}
              cases={cases}
              refreshKey={attachmentsKey}
              onChanged={reloadCases}
            />
          ) : null}
        </>
      );
      break;
    case "research":
      body = Research ? (
        <Research
          archiveId={archiveId}
          caseFilter={filter}
          cases={cases}
          onChanged={() => setAttachmentsKey((key) => key + 1)}
        />
      ) : null;
      break;
    case "details":
      body = detail ? (
        <DetailsTab key={detail.archive.id} detail={detail} onSaved={setDetail} hasPhoto={hasPhoto} onPhoto={onPhoto} />
      ) : null;
      break;
    case "history":
      body = History ? <History archiveId={archiveId} cases={cases} caseFilter={filter} /> : null;
      break;
  }

  const name = row ? row.display_name : open.archive_name;
  const photoButton = (size: "sm" | "lg") =>
    row ? (
      <button
        type="button"
        title={t("photo.add")}
        aria-label={t("photo.add")}
        data-action="header-photo"
        className="shrink-0 cursor-pointer rounded-full"
        onClick={() => setTab("details")}
      >
        <ArchivePhoto archiveId={row.id} kind={row.kind} hasPhoto={hasPhoto} size={size} version={photoVersion} />
      </button>
    ) : null;

  // While a document, a file or an opinion is open the header takes one line and the cases bar
  // steps aside, so that the work area starts near the top of the window.
  const header = (compact: boolean) =>
    compact ? (
      <div className="flex items-center gap-3" data-archive-header="compact">
        {photoButton("sm")}
        <h1 className="min-w-0 truncate text-lg font-semibold text-brand-900">{name}</h1>
        {SessionControls ? (
          <div className="shrink-0">
            <SessionControls open={open} />
          </div>
        ) : null}
        <div className="ml-auto flex shrink-0 items-center gap-2">
          <Button
            variant="secondary"
            className="px-2.5"
            title={t("clientExport.one")}
            aria-label={t("clientExport.one")}
            data-action="export-client"
            onClick={() => void exportFolder()}
          >
            <FolderDown className="size-4" aria-hidden="true" />
          </Button>
          <Button data-action="close-archive" onClick={onRequestClose}>
            <CircleCheck className="size-4" aria-hidden="true" />
            {t("archive.close")}
          </Button>
        </div>
      </div>
    ) : (
      <div className="flex flex-wrap items-start justify-between gap-4" data-archive-header="full">
        <div className="flex min-w-0 items-center gap-4">
          {photoButton("lg")}
          <div className="min-w-0">
            {row ? (
              <p className="text-sm text-slate-500" data-archive-kind={row.kind}>
                {t(`kind.${row.kind}`)}
                {row.reference ? ` · ${row.reference}` : ""}
              </p>
            ) : null}
            <h1 className="truncate text-3xl font-semibold text-brand-900">{name}</h1>
            {SessionControls ? (
              <div className="mt-1">
                <SessionControls open={open} />
              </div>
            ) : null}
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="secondary" data-action="export-client" onClick={() => void exportFolder()}>
            <FolderDown className="size-4" aria-hidden="true" />
            {t("clientExport.one")}
          </Button>
          <Button big data-action="close-archive" onClick={onRequestClose}>
            <CircleCheck className="size-5" aria-hidden="true" />
            {t("archive.close")}
          </Button>
        </div>
      </div>
    );

  return (
    <WorkAreaHost>
      {(compact) => (
        <div
          // One width for every tab: the view does not jump when its tab changes.
          className={`mx-auto max-w-7xl px-6 ${compact ? "space-y-3 py-3" : "space-y-5 py-6"}`}
          data-view="archive"
          data-archive-id={archiveId}
        >
          {header(compact)}

          {exportMessage !== null ? (
            <div data-export-msg={exportMessage.kind}>
              <Alert kind={exportMessage.kind}>{say(exportMessage.text)}</Alert>
            </div>
          ) : null}
          {loadError !== null ? <Alert kind="error">{say(loadError)}</Alert> : null}

          {compact ? null : (
            <CasesBar archiveId={archiveId} cases={cases} filter={filter} onFilter={setFilter} onChanged={reloadCases} />
          )}

          <Tabs
            value={tab}
            onChange={(next) => {
              if (next === "attachments" && tab === "attachments") setAttachmentsVisit((n) => n + 1);
              // A banner of dropped files belongs to the visit it was shown on.
              setDropMessage(null);
              setTab(next);
            }}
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
            {body}
          </TabPanel>
          {importFlow?.dialog ?? null}
        </div>
      )}
    </WorkAreaHost>
  );
}
