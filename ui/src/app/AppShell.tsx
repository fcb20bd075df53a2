// The application frame as drawn: the stage the backend is in (setup, unlock, main views), the
// top bar, the main view and the dialogs over it. What it holds and does is in useShell.

import { RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { BackupLight } from "../cloud";
import { KeptDraftsScope } from "../frame/keptDrafts";
import { TopBar } from "../frame/TopBar";
import { Alert, Button, CentredLayout, LoadingLine, useSay } from "../kit";
import { HeldFolderScreen } from "../setup/HeldFolderScreen";
import { TakenFolderScreen } from "../setup/TakenFolderScreen";
import { UnlockScreen } from "../setup/UnlockScreen";
import { DeletedFolderTypedDialog } from "./DeletedFolderTypedDialog";
import { ExportsClosingDialog } from "./ExportsClosingDialog";
import { RecoveryScreen, SettingsScreen, SetupWizard } from "./slots/screens";
import { SyncNotes } from "./SyncNotes";
import { UntidiedExportNotes } from "./UntidiedExportNotes";
import { SyncClosingDialog, SyncGate } from "./slots/sync";
import { ArchiveView, HomeScreen, NewArchiveDialog, ReportsScreen, ResearchScreen } from "./slots/views";
import { CloseSessionDialog } from "./slots/workSession";
import { useShell } from "./useShell";

export function AppShell() {
  const shell = useShell();
  // The question before typed work is lost belongs to every stage: a dialog of the unlock
  // screen may hold typed input when the window is closed. So does the question about exports
  // still writing a chosen file.
  return (
    <>
      <AppStage shell={shell} />
      {shell.leaveQuestion}
      {shell.exportsShown !== null ? (
        <ExportsClosingDialog
          running={shell.exportsShown}
          onDone={shell.exportsEnded}
          onKeepWorking={shell.keepWorkingWithExports}
        />
      ) : null}
      {shell.typedToCopy !== null ? (
        <DeletedFolderTypedDialog typed={shell.typedToCopy} onClose={shell.closeWindowNow} onKeepWorking={shell.keepWorkingWithTyped} />
      ) : null}
    </>
  );
}

function AppStage({ shell }: { shell: ReturnType<typeof useShell> }) {
  const { t } = useTranslation();
  const say = useSay();
  const {
    status, loadError, setLoadError, recovering, setRecovering, view, profile, setProfile, migration,
    currency, openSession, closeDialogOpen, newArchiveOpen, setNewArchiveOpen, notice, currentCaseId,
    setCurrentCaseId, syncGatePending, syncNote, lostWork, dismissLostWork, typedWhenTaken, closingSyncShown, settingsJump, setSettingsJump,
    archiveOpen, mainRegion, reloadAll, startUp, frameDrafts, goTo, afterSyncGate, afterUnlock, afterRestore, lockApp,
    openArchiveView, requestArchiveClose, closeWindowNow, afterSessionClosed, cancelSessionClose,
    closeDialogForWindow, closeWithoutBilling,
  } = shell;

  if (loadError !== null) {
    return (
      <CentredLayout>
        <div data-stage="load-error">
          <Alert kind="error">{say(loadError)}</Alert>
          <Button
            className="mt-4"
            onClick={() => {
              setLoadError(null);
              // Before any status the start itself did not get through: it is made again.
              void (status === null ? startUp() : reloadAll());
            }}
          >
            <RefreshCw className="size-4" aria-hidden="true" />
            {t("common.retry")}
          </Button>
        </div>
      </CentredLayout>
    );
  }
  // Until the first status has answered.
  if (status === null) return <LoadingLine />;

  switch (status.stage) {
    case "needs_setup":
      return <SetupWizard dataDir={status.data_dir} onDone={() => void reloadAll()} onRestored={afterRestore} />;
    case "locked":
      return recovering ? (
        <RecoveryScreen onRecovered={afterUnlock} onBack={() => setRecovering(false)} />
      ) : (
        <UnlockScreen onUnlocked={afterUnlock} onRestored={afterRestore} onForgot={() => setRecovering(true)} />
      );
    case "held":
      return <HeldFolderScreen dataDir={status.data_dir} holder={status.holder ?? null} onTryAgain={startUp} />;
    case "taken":
      return (
        <TakenFolderScreen dataDir={status.data_dir} holder={status.holder ?? null} typed={typedWhenTaken ?? []} />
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
        jump={settingsJump}
        onLocked={() => void reloadAll()}
        onRestored={afterRestore}
      />
    );
  } else {
    content = (
      <HomeScreen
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
        onLock={lockApp}
        BackupLight={BackupLight}
      />
      <main ref={mainRegion} className="flex-1">
        {notice ? (
          <div className="mx-auto max-w-5xl px-6 pt-6" data-notice={notice.kind}>
            <Alert kind={notice.kind}>{say(notice.text)}</Alert>
          </div>
        ) : null}
        {/* Over an open client too: it may be the client whose export was cut short. */}
        <UntidiedExportNotes />
        {archiveOpen ? null : <SyncNotes lostWork={lostWork} onDismiss={dismissLostWork} latest={syncNote} />}
        <KeptDraftsScope drafts={frameDrafts}>{content}</KeptDraftsScope>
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
      {closingSyncShown ? <SyncClosingDialog onClose={closeWindowNow} /> : null}
      {/* The description typed stays the client's draft when the lawyer keeps working. */}
      {closeDialogOpen && archiveOpen && openSession ? (
        <KeptDraftsScope drafts={frameDrafts}>
          <CloseSessionDialog
            open={openSession}
            defaultCaseId={currentCaseId}
            onClosed={(closed) => void afterSessionClosed(closed)}
            onCancel={cancelSessionClose}
            onCloseUnbilled={closeDialogForWindow ? closeWithoutBilling : undefined}
          />
        </KeptDraftsScope>
      ) : null}
    </div>
  );
}
