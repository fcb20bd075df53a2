// What the application frame holds: it follows the backend's stage (setup, unlock, main
// views), holds what the main views share (profile, open work session, currency, notes), and
// hands the closing of the archive and the window to useWindowClose. Everything here lives in
// memory for the life of the page; the warnings of work lost to deletions elsewhere are read
// again from the backend, which keeps them until they are dismissed.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  appApi,
  cloudApi,
  dataFolderTakenEvent,
  listen,
  syncMergedEvent,
  type AppStatus,
  type MergedBatch,
  type MigrationInfo,
  type Profile,
  type SyncOutcome,
  type UnlockAnswer,
} from "../api";
import { syncReasonSaid } from "../cloud";
import { failedForFullDisk } from "../errors/useErrorText";
import { joinHeldWork, leaveBy, typedWork, type TypedText } from "../frame/closeRegistry";
import { useLeaveQuestion } from "../frame/discardGuard";
import { holdsUnsaved, typedIn, useKeptDrafts } from "../frame/keptDrafts";
import { announceMerged } from "../frame/merged";
import type { MainView } from "../frame/TopBar";
import { failed, said, type Message, type Said, useFocusKeeper, useViewFocus } from "../kit";
import { keepLostWork, keptLostWorkNotes, lostWorkNotes, mergedNote, type LostWork } from "./mergedNote";
import { openArchiveSession, readBillingCurrency, readOpenSession, type OpenSession } from "./slots/workSession";
import { useWindowClose } from "./useWindowClose";
import { onCloseRequested } from "./windowShell";

function isMergedList(payload: unknown): payload is MergedBatch[] {
  return Array.isArray(payload);
}

export function useShell() {
  const { i18n } = useTranslation();

  const [status, setStatus] = useState<AppStatus | null>(null);
  const [loadError, setLoadError] = useState<Said | null>(null);
  const [recovering, setRecovering] = useState(false);
  const [view, setView] = useState<MainView>("home");
  const [profile, setProfile] = useState<Profile | null>(null);
  const [migration, setMigration] = useState<MigrationInfo | null>(null);
  const [currency, setCurrency] = useState("USD");
  const [openSession, setOpenSession] = useState<OpenSession | null>(null);
  const [newArchiveOpen, setNewArchiveOpen] = useState(false);
  const [notice, setNotice] = useState<Message | null>(null);
  const [currentCaseId, setCurrentCaseId] = useState<string | null>(null);
  const [syncGatePending, setSyncGatePending] = useState(true);
  const [syncNote, setSyncNote] = useState<Message | null>(null);
  // Work done here that a deletion on another computer hides: told until the lawyer dismisses
  // it, whatever passes, views, locks or restarts come after. The backend keeps each warning
  // until it is dismissed there; here is what it last told, with what merges told since.
  const [lostWork, setLostWork] = useState<readonly LostWork[]>([]);
  const lostWorkNow = useRef(lostWork);
  lostWorkNow.current = lostWork;
  // What was typed and not saved when the data folder was found opened elsewhere: the screens
  // that held it go with that stage, and it stays to be copied. Taken once, at that moment.
  const [typedWhenTaken, setTypedWhenTaken] = useState<readonly TypedText[] | null>(null);
  const typedWhenTakenNow = useRef(typedWhenTaken);
  typedWhenTakenNow.current = typedWhenTaken;
  // The settings section the backup light asked for.
  const [settingsJump, setSettingsJump] = useState<{ section: string } | null>(null);

  const archiveOpen = openSession !== null && !openSession.orphaned;

  // A new main view (the first after setup or unlock, a client opened, a session closed, a view
  // chosen in the top bar) takes focus to its heading.
  const mainRegion = useRef<HTMLElement>(null);
  const shownView =
    status?.stage === "unlocked" && !syncGatePending
      ? archiveOpen && openSession
        ? `archive:${openSession.session.archive_id}`
        : view
      : null;
  useViewFocus(mainRegion, shownView);
  // Inside a view (an editor opened or left, a list row gone, a button busy) focus never falls
  // to the page.
  useFocusKeeper();



  // Kept failures are described when shown, in the language of that moment.
  const errorNow = useCallback((error: unknown): Said => failed(error), []);

  /** The warnings the backend keeps; a failed read leaves those shown as they are. */
  const readLostWork = useCallback(async () => {
    try {
      setLostWork(keptLostWorkNotes(await cloudApi.lostWork()));
    } catch (error) {
      console.error("reading the kept warnings failed", error);
    }
  }, []);

  const reloadAll = useCallback(async () => {
    try {
      const answer = await appApi.status();
      if (answer.stage === "taken" && typedWhenTakenNow.current === null) {
        const typed = typedWork();
        typedWhenTakenNow.current = typed;
        setTypedWhenTaken(typed);
      }
      if (i18n.language !== answer.locale) await i18n.changeLanguage(answer.locale);
      document.documentElement.lang = answer.locale;
      setStatus(answer);
      if (answer.stage === "unlocked") {
        setProfile(await appApi.getProfile());
        setOpenSession(await readOpenSession());
        setCurrency(await readBillingCurrency());
        await readLostWork();
      } else {
        setProfile(null);
        setOpenSession(null);
        // They name clients: nothing of them is held while the data is locked.
        setLostWork([]);
      }
    } catch (error) {
      // The status and the reads after it write nothing: a full disk is one the start met, where
      // the data folder could not be opened.
      setLoadError(failedForFullDisk(error) ? said("errors.start_disk_full") : errorNow(error));
    }
  }, [i18n, errorNow, readLostWork]);

  /** Shows another main view; a notice belongs to the view it was shown on. */
  const changeView = useCallback((next: MainView) => {
    setView(next);
    setNotice(null);
  }, []);

  /** Forgets a warning in the backend, then here; one the backend could not forget stays. */
  const dismissLostWork = useCallback(async (key: string) => {
    const note = lostWorkNow.current.find((shown) => shown.key === key);
    if (!note) return;
    try {
      await cloudApi.dismissLostWork(note.device, note.id);
    } catch (error) {
      setNotice({ kind: "error", text: failed(error) });
      return;
    }
    setLostWork((kept) => kept.filter((shown) => shown.key !== key));
  }, []);

  // Every way out of the main view shown (the top bar's views, the Lock) asks the register of
  // unsaved work first; the question is the frame's.
  const leaveQuestion = useLeaveQuestion();
  const goTo = (next: MainView) => {
    if (next === view) changeView(next);
    else leaveBy("view", () => changeView(next));
  };

  // Drafts of the main views (the research search) outlive a change of view, not the Lock: each
  // unlock starts a new scope. Lost with the window or the Lock, they are asked about first.
  const [unlockRound, setUnlockRound] = useState(0);
  const frameDrafts = useKeptDrafts(`frame:${unlockRound}`);
  const frameDraftsNow = useRef(frameDrafts);
  frameDraftsNow.current = frameDrafts;
  useEffect(
    () =>
      joinHeldWork({
        unsaved: () => holdsUnsaved(frameDraftsNow.current),
        keptOver: ["tab", "view"],
        typed: () => typedIn(frameDraftsNow.current),
      }),
    [],
  );

  const showMerged = useCallback(
    (batches: MergedBatch[]) => {
      if (batches.length === 0) return;
      setSyncNote({ kind: "success", text: mergedNote(batches) });
      const lost = lostWorkNotes(batches);
      if (lost.length > 0) setLostWork((kept) => keepLostWork(kept, lost));
      // Every screen shown reads its records again in place; the frame its own.
      announceMerged(batches);
      void reloadAll();
    },
    [i18n, reloadAll],
  );

  // A pass the frame started (the gate's, the one after a session's close) says how it failed at
  // once, from its answer: the backend's record of it may be on a disk that is full.
  const showSyncFailure = useCallback((outcome: SyncOutcome) => {
    if (outcome.outcome !== "failed") return;
    const code = outcome.code;
    if (code === "database_newer_than_app") {
      setSyncNote({ kind: "info", text: said("sync.newerApp") });
    } else if (code !== "cancelled" && code !== "cloud_busy") {
      setSyncNote({ kind: "error", text: said("sync.failed", { reason: syncReasonSaid(code ?? "unknown", outcome.detail) }) });
    }
  }, []);

  // What the gate's pass merged reaches the frame as the backend's event, as for every pass;
  // the answer's own list is not shown again (that would reload the frame twice).
  const afterSyncGate = useCallback(
    (outcome: SyncOutcome) => {
      setSyncGatePending(false);
      showSyncFailure(outcome);
    },
    [showSyncFailure],
  );

  const afterUnlock = useCallback(
    (result: UnlockAnswer | null | undefined) => {
      setMigration(result?.migration ?? null);
      setRecovering(false);
      setUnlockRound((round) => round + 1);
      changeView("home");
      setSyncGatePending(true);
      void reloadAll();
    },
    [changeView, reloadAll],
  );

  /** Opens restored data and says so, with the folder the replaced data was kept in. */
  const afterRestore = useCallback(
    (result: UnlockAnswer | null | undefined, keptPath: string | null) => {
      afterUnlock(result);
      setNotice(
        keptPath
          ? { kind: "success", text: said("backup.restoredKept", { path: keptPath }) }
          : { kind: "success", text: said("backup.restored") },
      );
    },
    [afterUnlock],
  );

  const lockNow = useCallback(async () => {
    try {
      await appApi.lock();
    } catch (error) {
      setNotice({ kind: "error", text: failed(error) });
      return;
    }
    setUnlockRound((round) => round + 1);
    setMigration(null);
    setSyncGatePending(true);
    setSyncNote(null);
    await reloadAll();
  }, [errorNow, reloadAll]);
  const lockApp = useCallback(() => {
    leaveBy("lock", () => void lockNow());
  }, [lockNow]);

  const openArchiveView = useCallback(
    async (archiveId: string) => {
      setNotice(null);
      try {
        setOpenSession(await openArchiveSession(archiveId));
      } catch (error) {
        // Opening writes the client's work session: on a full disk nothing of it is started.
        setNotice({ kind: "error", text: failedForFullDisk(error) ? said("archive.openDiskFull") : failed(error) });
        try {
          setOpenSession(await readOpenSession());
        } catch {
          setOpenSession(null);
        }
      }
    },
    [errorNow],
  );

  const windowClose = useWindowClose({
    archiveOpen, changeView, setNotice, setOpenSession, setCurrency, onSyncOutcome: showSyncFailure,
  });
  const { onWindowCloseRequested } = windowClose;


  // Start-up: try the automatic unlock once, then read the status whatever it answered. A data
  // folder held by another Pendrel answers both with that; "Try again" starts up again, and
  // the backend takes the folder on the first call once it is free.
  const startUp = useCallback(async () => {
    try {
      await appApi.tryAutoUnlock();
    } catch {
      // nothing was unlocked; the status decides
    }
    await reloadAll();
  }, [reloadAll]);
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void startUp();
  }, [startUp]);

  // The window's close request and merged sync passes, for the life of the frame.
  const handleClose = useRef(onWindowCloseRequested);
  handleClose.current = onWindowCloseRequested;
  const handleMerged = useRef(showMerged);
  handleMerged.current = showMerged;
  const handleTaken = useRef(reloadAll);
  handleTaken.current = reloadAll;
  useEffect(() => {
    let stopClose: (() => void) | null = null;
    try {
      stopClose = onCloseRequested(() => handleClose.current());
    } catch (error) {
      console.error("listening to the window's close request failed", error);
    }
    const stopMerged = listen<unknown>(syncMergedEvent, (payload) => {
      if (isMergedList(payload)) handleMerged.current(payload);
    });
    // Opened on another computer: the status says so, and the frame shows only that.
    const stopTaken = listen<unknown>(dataFolderTakenEvent, () => void handleTaken.current());
    return () => {
      stopClose?.();
      stopMerged();
      stopTaken();
    };
  }, []);

  return {
    status, loadError, setLoadError, recovering, setRecovering, view, profile, setProfile, migration,
    currency, openSession, newArchiveOpen, setNewArchiveOpen, notice, currentCaseId, setCurrentCaseId,
    syncGatePending, syncNote, lostWork, dismissLostWork, typedWhenTaken, settingsJump, setSettingsJump, archiveOpen, mainRegion,
    reloadAll, startUp, leaveQuestion, frameDrafts, goTo, afterSyncGate, afterUnlock, afterRestore, lockApp,
    openArchiveView, ...windowClose,
  };
}
