// What the open archive's view holds: the archive and its cases as read, the photo flag, the
// tab and case shown (a tab left only once the document being written is saved), the drafts
// typed in its tabs (asked about before the archive, or the window over it, is closed), the
// export of the archive's folder and the import of files dropped on the window into the
// attachments of the case shown.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, caseIdOfFilter, casesApi, listen, type CaseFilter } from "../api";
import { askBeforeLeaving, joinHeldWork, saveBeforeLeaving } from "../frame/closeRegistry";
import { ofClient } from "../frame/heldWork";
import { holdsUnsaved, typedIn, useKeptDrafts } from "../frame/keptDrafts";
import { isEnglish } from "../i18n/lang";
import { type Message, failed, forgetPress, said, useLoad, withUndrawn, type Said } from "../kit";
import { filesDroppedEvent, type ArchiveTab, type ArchiveViewSlots, type AttachmentImportFlow } from "./archiveSlots";
import { caseFilterLabel } from "./caseLabels";
import { exportArchivesCounted } from "./exportProgress";
import type { Archive, Case, PickedFiles } from "./types";

const noImport = (): AttachmentImportFlow | null => null;

export function useArchiveView(
  archiveId: string,
  slots: ArchiveViewSlots,
  onCaseChange: (caseId: string | null) => void,
  onRequestClose: () => void,
) {
  const { t, i18n } = useTranslation();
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

  // What the listener reads: the archive shown now, to drop the outcome of an import begun for
  // another.
  const currentArchive = useRef(archiveId);
  currentArchive.current = archiveId;

  const showLoadFailure = (error: unknown) => setLoadError(failed(error));
  // Another archive starts at its notes, over every case, with nothing of the one before.
  useLoad(
    () => {
      setDetail(null);
      setHasPhoto(false);
      setLoadError(null);
      setCases([]);
      setFilter("all");
      setTab("notes");
      return archivesApi.getArchive(archiveId);
    },
    setDetail,
    showLoadFailure,
    [archiveId],
  );
  // Without an answer the flag stays false.
  useLoad(
    () => archivesApi.archivePhoto(archiveId),
    (answer) => setHasPhoto(answer !== null && answer !== undefined),
    null,
    [archiveId],
  );
  const loadCasesAgain = useLoad(() => casesApi.list(archiveId), setCases, showLoadFailure, [archiveId]);
  const reloadCases = useCallback(() => void loadCasesAgain(), [loadCasesAgain]);

  // The shell offers the chosen case when the session is billed.
  useEffect(() => {
    onCaseChange(caseIdOfFilter(filter));
  }, [filter, onCaseChange]);

  const exportFolder = async () => {
    try {
      const answer = await exportArchivesCounted([archiveId], isEnglish(i18n.language) ? "en" : "es", (text) =>
        setExportMessage({ kind: "info", text }),
      );
      if (answer === null || answer.length === 0) {
        setExportMessage(null);
      } else {
        setExportMessage(withUndrawn(said("clientExport.done", { path: answer[0].folder }), answer));
      }
    } catch (error) {
      setExportMessage({ kind: "error", text: failed(error) });
    }
  };

  /**
   * Shows another tab once the editor shown (a document) has saved what was typed in it; a save
   * that fails keeps the tab unless the lawyer leaves anyway. Without an editor the tab changes
   * at once. A change asked while a save runs waits for it and is then dropped.
   */
  const leaving = useRef(false);
  const leaveTo = useCallback((next: ArchiveTab) => {
    askBeforeLeaving("tab", () => {
      if (leaving.current) return;
      leaving.current = true;
      saveBeforeLeaving(
        "leave",
        () => {
          leaving.current = false;
          if (currentArchive.current === archiveId) setTab(next);
        },
        () => {
          leaving.current = false;
        },
      );
    });
  }, [archiveId]);

  // Files dropped on the window go to the attachments of the scope shown.
  const dropState = useRef({ filter, cases, importFlow, t, leaveTo });
  dropState.current = { filter, cases, importFlow, t, leaveTo };
  useEffect(() => {
    return listen<unknown>(filesDroppedEvent, (payload) => {
      const picked = payload as PickedFiles | null;
      if (!picked || typeof picked !== "object" || !Array.isArray(picked.names)) return;
      // Dropped from outside, pressing nothing here: the question about names already there gives
      // focus back to where it is now.
      forgetPress();
      const { filter: scope, cases: known, importFlow: flow, t: tNow, leaveTo: show } = dropState.current;
      show("attachments");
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

  const onPhoto = useCallback((value: boolean) => {
    setHasPhoto(value);
    setPhotoVersion((v) => v + 1);
  }, []);

  // Closing the archive, or the window over it, saves the document being written (the close
  // does); what is typed in the other tabs and not saved is kept over a change of tab but goes
  // with the archive: the drafts join the register of unsaved work, so that the close, and the
  // window's, asks first.
  const drafts = useKeptDrafts(archiveId);
  const draftsNow = useRef(drafts);
  draftsNow.current = drafts;
  // Each draft's text is named with the client it was typed for.
  const clientNow = useRef(detail?.archive.display_name ?? "");
  clientNow.current = detail?.archive.display_name ?? "";
  useEffect(
    () =>
      joinHeldWork({
        unsaved: () => holdsUnsaved(draftsNow.current),
        keptOver: ["tab"],
        text: "archive.discardDraftsText",
        typed: () => typedIn(draftsNow.current, (what) => ofClient(clientNow.current)(what)),
      }),
    [],
  );
  const requestClose = () => askBeforeLeaving("view", onRequestClose);

  const chooseTab = (next: ArchiveTab) => {
    if (next === "attachments" && tab === "attachments") setAttachmentsVisit((n) => n + 1);
    // A banner of dropped files belongs to the visit it was shown on.
    setDropMessage(null);
    if (next !== tab) leaveTo(next);
  };

  return {
    detail,
    setDetail,
    hasPhoto,
    photoVersion,
    onPhoto,
    tab,
    chooseTab,
    filter,
    setFilter,
    cases,
    reloadCases,
    loadError,
    exportMessage,
    exportFolder,
    dropMessage,
    attachmentsKey,
    refreshAttachments: () => setAttachmentsKey((key) => key + 1),
    attachmentsVisit,
    importFlow,
    drafts,
    requestClose,
  };
}

export type ArchiveViewState = ReturnType<typeof useArchiveView>;
