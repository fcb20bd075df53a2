// The application frame: it follows the backend's stage (setup, unlock, main views), holds what
// the main views share (profile, open work session, currency, notes), and owns the closing of
// the window. Everything here lives in memory for the life of the page.

import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  appApi,
  listen,
  syncMergedEvent,
  type AppStatus,
  type MergedBatch,
  type MigrationInfo,
  type Profile,
  type SyncOutcome,
  type UnlockAnswer,
} from "../api";
import { BackupLight } from "../cloud";
import { useDiscardGuard } from "../frame/discardGuard";
import { TopBar, type MainView } from "../frame/TopBar";
import { Alert, Button, CentredLayout, codeSaid, failed, said, type Message, type Said, useSay, useFocusKeeper, useViewFocus } from "../kit";
import type { Session } from "../sessions/types";
import { SettingsScreen } from "../settings/SettingsScreen";
import { RecoveryScreen } from "../setup/RecoveryScreen";
import { SetupWizard } from "../setup/SetupWizard";
import { UnlockScreen } from "../setup/UnlockScreen";
import { runSaveBeforeClose, setArchiveSessionOpen } from "../frame/closeRegistry";
import { finalSyncBeforeClose, SyncClosingDialog, SyncGate, syncInBackground } from "./slots/sync";
import { ArchiveView, HomeScreen, NewArchiveDialog, ReportsScreen, ResearchScreen } from "./slots/views";
import {
  CloseSessionDialog,
  openArchiveSession,
  readBillingCurrency,
  readOpenSession,
  type OpenSession,
} from "./slots/workSession";
import { destroyWindow, onCloseRequested } from "./windowShell";

/** The centred grey line shown until the first status has answered. */
function LoadingLine() {
  const { t } = useTranslation();
  return (
    <div className="flex min-h-full items-center justify-center text-slate-500" data-stage="loading">
      {t("common.loading")}
    </div>
  );
}

function isMergedList(payload: unknown): payload is MergedBatch[] {
  return Array.isArray(payload);
}

export function AppShell() {
  const { t, i18n } = useTranslation();
  const say = useSay();

  const [status, setStatus] = useState<AppStatus | null>(null);
  const [loadError, setLoadError] = useState<Said | null>(null);
  const [recovering, setRecovering] = useState(false);
  const [view, setView] = useState<MainView>("home");
  const [profile, setProfile] = useState<Profile | null>(null);
  const [migration, setMigration] = useState<MigrationInfo | null>(null);
  const [currency, setCurrency] = useState("USD");
  const [openSession, setOpenSession] = useState<OpenSession | null>(null);
  const [closeDialogOpen, setCloseDialogOpen] = useState(false);
  const [newArchiveOpen, setNewArchiveOpen] = useState(false);
  const [notice, setNotice] = useState<Message | null>(null);
  const [currentCaseId, setCurrentCaseId] = useState<string | null>(null);
  const [syncGatePending, setSyncGatePending] = useState(true);
  const [syncNote, setSyncNote] = useState<Message | null>(null);
  const [closingSyncShown, setClosingSyncShown] = useState(false);
  const [homeKey, setHomeKey] = useState(0);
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

  // What the close-request handler and the event listener read: registered once, they must see
  // the frame as it is when they run, not as it was when they were registered.
  const archiveOpenNow = useRef(archiveOpen);
  archiveOpenNow.current = archiveOpen;
  const closingSyncShownNow = useRef(closingSyncShown);
  closingSyncShownNow.current = closingSyncShown;
  // The session close was asked for by the window's close request.
  const closingWindow = useRef(false);
  // The saves of a close are running; further close requests wait for them.
  const savingForClose = useRef(false);

  // Kept failures are described when shown, in the language of that moment.
  const errorNow = useCallback((error: unknown): Said => failed(error), []);

  const reloadAll = useCallback(async () => {
    try {
      const answer = await appApi.status();
      if (i18n.language !== answer.locale) await i18n.changeLanguage(answer.locale);
      document.documentElement.lang = answer.locale;
      setStatus(answer);
      if (answer.stage === "unlocked") {
        setProfile(await appApi.getProfile());
        setOpenSession(await readOpenSession());
        setCurrency(await readBillingCurrency());
      } else {
        setProfile(null);
        setOpenSession(null);
      }
    } catch (error) {
      setLoadError(errorNow(error));
    }
  }, [i18n, errorNow]);

  /** Shows another main view; a notice belongs to the view it was shown on. */
  const changeView = useCallback((next: MainView) => {
    setView(next);
    setNotice(null);
  }, []);

  // Leaving the settings with rows typed and not saved asks first.
  const [settingsUnsaved, setSettingsUnsaved] = useState(false);
  const leavingTo = useRef<MainView>("home");
  const leaveSettings = useCallback(() => {
    setSettingsUnsaved(false);
    changeView(leavingTo.current);
  }, [changeView]);
  const leaveGuard = useDiscardGuard(settingsUnsaved && view === "settings", leaveSettings, "common.discardScreenText");
  const goTo = (next: MainView) => {
    if (view === "settings" && next !== "settings") {
      leavingTo.current = next;
      leaveGuard.requestClose();
    } else {
      changeView(next);
    }
  };

  const showMerged = useCallback(
    (batches: MergedBatch[]) => {
      if (batches.length === 0) return;
      const text = { all: batches.map((batch) => said("sync.merged", { count: batch.changes, device: batch.device })) };
      setSyncNote({ kind: "success", text });
      setHomeKey((key) => key + 1);
      void reloadAll();
    },
    [i18n, reloadAll],
  );

  const afterSyncGate = useCallback(
    (outcome: SyncOutcome) => {
      setSyncGatePending(false);
      if (outcome.outcome === "done") {
        showMerged(outcome.merged);
      } else if (outcome.outcome === "failed") {
        const code = outcome.code;
        if (code === "database_newer_than_app") {
          setSyncNote({ kind: "info", text: said("sync.newerApp") });
        } else if (code !== "cancelled" && code !== "cloud_busy") {
          setSyncNote({ kind: "error", text: said("sync.failed", { reason: codeSaid(code ?? "unknown") }) });
        }
      }
    },
    [i18n, showMerged],
  );

  const afterUnlock = useCallback(
    (result: UnlockAnswer | null | undefined) => {
      setMigration(result?.migration ?? null);
      setRecovering(false);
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

  const lockApp = useCallback(async () => {
    try {
      await appApi.lock();
    } catch (error) {
      setNotice({ kind: "error", text: failed(error) });
      return;
    }
    setMigration(null);
    setSyncGatePending(true);
    setSyncNote(null);
    await reloadAll();
  }, [errorNow, reloadAll]);

  const openArchiveView = useCallback(
    async (archiveId: string) => {
      setNotice(null);
      try {
        setOpenSession(await openArchiveSession(archiveId));
      } catch (error) {
        setNotice({ kind: "error", text: failed(error) });
        try {
          setOpenSession(await readOpenSession());
        } catch {
          setOpenSession(null);
        }
      }
    },
    [errorNow],
  );

  /**
   * Saves every editor, then asks for the close-session dialog. A save that fails stops the
   * close: the archive stays open with the editor showing its own error.
   */
  const saveThenAskToClose = useCallback(async () => {
    savingForClose.current = true;
    setNotice(null);
    const saved = await runSaveBeforeClose();
    savingForClose.current = false;
    if (saved) {
      setCloseDialogOpen(true);
    } else {
      closingWindow.current = false;
      setNotice({ kind: "error", text: said("archive.saveFailed") });
    }
  }, [i18n]);

  const requestArchiveClose = useCallback(() => {
    if (savingForClose.current) return;
    closingWindow.current = false;
    void saveThenAskToClose();
  }, [saveThenAskToClose]);

  const onWindowCloseRequested = useCallback(async (): Promise<boolean> => {
    if (archiveOpenNow.current) {
      // Also when the archive's own close already started the saves: the session close that
      // follows them then closes the window too.
      closingWindow.current = true;
      if (!savingForClose.current) void saveThenAskToClose();
      return true;
    }
    if (closingSyncShownNow.current) return true;
    let wait = false;
    try {
      wait = await finalSyncBeforeClose();
    } catch {
      wait = false;
    }
    if (wait) setClosingSyncShown(true);
    return wait;
  }, [saveThenAskToClose]);

  const closeWindowNow = useCallback(() => {
    destroyWindow().catch((error: unknown) => console.error("destroying the window failed", error));
  }, []);

  /**
   * The dialog closed its session: `closed` is the closed session, or null when the session
   * had been closed already. In that case another session may be open (an orphaned one, say),
   * so the frame asks which one instead of assuming none.
   */
  const afterSessionClosed = useCallback(async (closed: Session | null) => {
    let next: OpenSession | null = null;
    if (closed === null) {
      try {
        next = await readOpenSession();
      } catch {
        next = null;
      }
    }
    setCloseDialogOpen(false);
    setOpenSession(next);
    changeView("home");
    if (closingWindow.current) {
      let wait = false;
      try {
        wait = await finalSyncBeforeClose();
      } catch {
        wait = false;
      }
      if (wait) setClosingSyncShown(true);
      else closeWindowNow();
      return;
    }
    syncInBackground();
    try {
      setCurrency(await readBillingCurrency());
    } catch {
      // the currency stays as it was
    }
  }, [changeView, closeWindowNow]);

  const cancelSessionClose = useCallback(() => {
    setCloseDialogOpen(false);
    closingWindow.current = false;
  }, []);

  // The registry's flag follows the open archive.
  useEffect(() => {
    setArchiveSessionOpen(archiveOpen);
  }, [archiveOpen]);

  // Start-up: try the automatic unlock once, then read the status whatever it answered.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      try {
        await appApi.tryAutoUnlock();
      } catch {
        // nothing was unlocked; the status decides
      }
      await reloadAll();
    })();
  }, [reloadAll]);

  // The window's close request and merged sync passes, for the life of the frame.
  const handleClose = useRef(onWindowCloseRequested);
  handleClose.current = onWindowCloseRequested;
  const handleMerged = useRef(showMerged);
  handleMerged.current = showMerged;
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
    return () => {
      stopClose?.();
      stopMerged();
    };
  }, []);

  if (loadError !== null) {
    return (
      <CentredLayout>
        <div data-stage="load-error">
          <Alert kind="error">{say(loadError)}</Alert>
          <Button
            className="mt-4"
            onClick={() => {
              setLoadError(null);
              void reloadAll();
            }}
          >
            <RefreshCw className="size-4" aria-hidden="true" />
            {t("common.retry")}
          </Button>
        </div>
      </CentredLayout>
    );
  }
  if (status === null) return <LoadingLine />;

  switch (status.stage) {
    case "needs_setup":
      return <SetupWizard onDone={() => void reloadAll()} onRestored={afterRestore} />;
    case "locked":
      return recovering ? (
        <RecoveryScreen onRecovered={afterUnlock} onBack={() => setRecovering(false)} />
      ) : (
        <UnlockScreen onUnlocked={afterUnlock} onRestored={afterRestore} onForgot={() => setRecovering(true)} />
      );
    case "unlocked":
      break;
    default:
      return null;
  }

  if (syncGatePending) return <SyncGate onDone={afterSyncGate} />;

  let content;
  if (archiveOpen && openSession) {
    content = (
      <ArchiveView
        open={openSession}
        profile={profile}
        onCaseChange={setCurrentCaseId}
        onRequestClose={requestArchiveClose}
      />
    );
  } else if (view === "research") {
    content = <ResearchScreen />;
  } else if (view === "reports") {
    content = <ReportsScreen />;
  } else if (view === "settings" && profile) {
    content = (
      <SettingsScreen
        status={status}
        profile={profile}
        onProfileSaved={setProfile}
        onUnsavedChange={setSettingsUnsaved}
        jump={settingsJump}
        onLocked={() => void reloadAll()}
        onRestored={afterRestore}
      />
    );
  } else {
    content = (
      <HomeScreen
        key={homeKey}
        profile={profile}
        migration={migration}
        currency={currency}
        onNew={() => setNewArchiveOpen(true)}
        onOpen={(archiveId) => void openArchiveView(archiveId)}
      />
    );
  }

  return (
    <div className="flex min-h-full flex-col" data-stage="unlocked">
      <TopBar
        profile={profile}
        archiveOpen={archiveOpen}
        view={view}
        onHome={() => goTo("home")}
        onResearch={() => goTo("research")}
        onReports={() => goTo("reports")}
        onSettings={() => goTo("settings")}
        onBackupSettings={() => {
          setSettingsJump({ section: "backup" });
          goTo("settings");
        }}
        onLock={() => void lockApp()}
        BackupLight={BackupLight}
      />
      <main ref={mainRegion} className="flex-1">
        {notice ? (
          <div className="mx-auto max-w-5xl px-6 pt-6" data-notice={notice.kind}>
            <Alert kind={notice.kind}>{say(notice.text)}</Alert>
          </div>
        ) : null}
        {syncNote && !archiveOpen ? (
          <div className="mx-auto max-w-5xl px-6 pt-6" data-sync-note={syncNote.kind}>
            <Alert kind={syncNote.kind}>{say(syncNote.text)}</Alert>
          </div>
        ) : null}
        {content}
      </main>
      {newArchiveOpen ? (
        <NewArchiveDialog
          onCancel={() => setNewArchiveOpen(false)}
          onCreated={(result) => {
            setNewArchiveOpen(false);
            void openArchiveView(result.archive.id);
          }}
        />
      ) : null}
      {openSession && openSession.orphaned ? (
        <CloseSessionDialog open={openSession} onClosed={(closed) => void afterSessionClosed(closed)} />
      ) : null}
      {leaveGuard.prompt}
      {closingSyncShown ? <SyncClosingDialog onClose={closeWindowNow} /> : null}
      {closeDialogOpen && archiveOpen && openSession ? (
        <CloseSessionDialog
          open={openSession}
          defaultCaseId={currentCaseId}
          onClosed={(closed) => void afterSessionClosed(closed)}
          onCancel={cancelSessionClose}
        />
      ) : null}
    </div>
  );
}
