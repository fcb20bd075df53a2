// The closing of an open archive and of the window: a close of the window first asks about the
// exports still writing files the lawyer chose (wait for them, or stop them), then asks the
// register of unsaved work, as the archive's own close does, whether typed work no save keeps
// may go, with an archive open or not; every editor saves, the close-session dialog follows, and
// a close of the window waits for the last sync pass where one is due. A window whose session
// cannot be billed (a full disk) may still close: the session stays open in the data, and the
// next start asks to bill it up to that close (or, where the close's time could not be kept, up
// to its last recorded activity, as the close said).

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { MainView } from "../frame/TopBar";
import {
  askBeforeLeaving, hasSaveBeforeClose, leaveBy, lostBy, saveBeforeLeaving, setArchiveSessionOpen, typedWork, type TypedText,
} from "../frame/closeRegistry";
import { dataFolderDeleted, type RunningExport, type SyncOutcome } from "../api";
import type { Message } from "../kit";
import type { Session } from "../sessions/types";
import { finalSyncBeforeClose, syncInBackground } from "./slots/sync";
import { readBillingCurrency, readOpenSession, type OpenSession } from "./slots/workSession";
import { runningExports } from "./ExportsClosingDialog";
import { destroyWindow } from "./windowShell";

/** Whether the window must wait for a last sync pass; a failure to ask closes at once. */
async function finalSyncWanted(): Promise<boolean> {
  try {
    return await finalSyncBeforeClose();
  } catch {
    return false;
  }
}

/** What the closing flow changes in the frame. */
export interface WindowCloseFrame {
  archiveOpen: boolean;
  changeView: (next: MainView) => void;
  setNotice: (notice: Message | null) => void;
  setOpenSession: (session: OpenSession | null) => void;
  setCurrency: (currency: string) => void;
  /** The answer of the sync pass started after a session's close. */
  onSyncOutcome: (outcome: SyncOutcome) => void;
}

export function useWindowClose({
  archiveOpen, changeView, setNotice, setOpenSession, setCurrency, onSyncOutcome,
}: WindowCloseFrame) {
  const { i18n } = useTranslation();
  const [closeDialogOpen, setCloseDialogOpen] = useState(false);
  // The close-session dialog shows for a close of the window (not of the archive alone).
  const [closeDialogForWindow, setCloseDialogForWindow] = useState(false);
  const [closingSyncShown, setClosingSyncShown] = useState(false);
  // The exports the close asks about, while the question (or the wait it started) shows.
  const [exportsShown, setExportsShown] = useState<RunningExport[] | null>(null);
  // What was typed and not saved, shown to be copied by a close once the data folder was deleted.
  const [typedToCopy, setTypedToCopy] = useState<readonly TypedText[] | null>(null);

  // What the close-request handler and the event listener read: registered once, they must see
  // the frame as it is when they run, not as it was when they were registered.
  const archiveOpenNow = useRef(archiveOpen);
  archiveOpenNow.current = archiveOpen;
  const closingSyncShownNow = useRef(closingSyncShown);
  closingSyncShownNow.current = closingSyncShown;
  const closeDialogOpenNow = useRef(closeDialogOpen);
  closeDialogOpenNow.current = closeDialogOpen;
  // The session close was asked for by the window's close request.
  const closingWindow = useRef(false);
  // The saves of a close are running; further close requests wait for them.
  const savingForClose = useRef(false);
  // How the close goes on once no export runs, from the moment it asks which run until the
  // question is answered: a close request meanwhile changes nothing (its wait is not lost).
  const afterExports = useRef<(() => void) | null>(null);

  /**
   * Asks about the exports still running, if any: `goOn` runs once none runs any more (they
   * were written or stopped), and not at all when the lawyer keeps working. Answers whether it
   * asked; when it did not, the caller goes on itself.
   */
  const askAboutExports = useCallback(async (goOn: () => void): Promise<boolean> => {
    afterExports.current = goOn;
    const running = await runningExports();
    if (running.length === 0) {
      afterExports.current = null;
      return false;
    }
    setExportsShown(running);
    return true;
  }, []);

  const exportsEnded = useCallback(() => {
    const goOn = afterExports.current;
    afterExports.current = null;
    setExportsShown(null);
    goOn?.();
  }, []);

  const keepWorkingWithExports = useCallback(() => {
    afterExports.current = null;
    setExportsShown(null);
  }, []);

  /**
   * Saves every editor, then asks for the close-session dialog. A save that fails stops the
   * close unless the lawyer closes anyway (the frame's question says what failed and why).
   */
  const saveThenAskToClose = useCallback(() => {
    savingForClose.current = true;
    setNotice(null);
    saveBeforeLeaving(
      "close",
      () => {
        savingForClose.current = false;
        setCloseDialogForWindow(closingWindow.current);
        setCloseDialogOpen(true);
      },
      () => {
        savingForClose.current = false;
        closingWindow.current = false;
      },
    );
  }, [i18n]);

  const requestArchiveClose = useCallback(() => {
    if (savingForClose.current) return;
    closingWindow.current = false;
    saveThenAskToClose();
  }, [saveThenAskToClose]);

  /** The close once no export runs: answers true to hold it (the page closes later, or not). */
  const closeWithoutExports = useCallback(async (): Promise<boolean> => {
    // The data folder deleted while open takes nothing any more: nothing is saved or billed on
    // the way out, and what was typed is first shown to be copied, as nothing else keeps it.
    if (dataFolderDeleted()) {
      const typed = typedWork();
      if (typed.length === 0) return false;
      setTypedToCopy(typed);
      return true;
    }
    if (archiveOpenNow.current) {
      const goOn = () => {
        // Also when the archive's own close already started the saves: the session close that
        // follows them then closes the window too.
        closingWindow.current = true;
        if (!savingForClose.current) saveThenAskToClose();
      };
      // A close that is saving or asks to bill the session has had its question answered.
      if (savingForClose.current || closeDialogOpenNow.current) goOn();
      else askBeforeLeaving("window", goOn);
      return true;
    }
    if (closingSyncShownNow.current) return true;
    // Typed work outside an archive (the settings, a dialog) is asked about first, and an editor
    // shown saves; the window is then closed by the page, after the last sync pass where one is due.
    if (lostBy("window") !== null || hasSaveBeforeClose()) {
      leaveBy("window", () => void closeAfterSync());
      return true;
    }
    const wait = await finalSyncWanted();
    if (wait) setClosingSyncShown(true);
    return wait;
  }, [saveThenAskToClose]);

  const closeWindowNow = useCallback(() => {
    destroyWindow().catch((error: unknown) => console.error("destroying the window failed", error));
  }, []);

  const onWindowCloseRequested = useCallback(async (): Promise<boolean> => {
    if (afterExports.current !== null) return true;
    const asked = await askAboutExports(() => {
      void closeWithoutExports().then((hold) => {
        if (!hold) closeWindowNow();
      });
    });
    return asked || (await closeWithoutExports());
  }, [askAboutExports, closeWithoutExports, closeWindowNow]);

  /**
   * Closes the window once no export runs and the last sync pass is done, where one is due: the
   * close's last step, also when an export began after the close first asked.
   */
  async function closeAfterSync() {
    if (await askAboutExports(() => void closeAfterSync())) return;
    const wait = await finalSyncWanted();
    if (wait) setClosingSyncShown(true);
    else closeWindowNow();
  }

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
      await closeAfterSync();
      return;
    }
    syncInBackground(onSyncOutcome);
    try {
      setCurrency(await readBillingCurrency());
    } catch {
      // the currency stays as it was
    }
  }, [changeView, closeWindowNow, onSyncOutcome]);

  const cancelSessionClose = useCallback(() => {
    setCloseDialogOpen(false);
    closingWindow.current = false;
  }, []);

  /**
   * The window closes without billing its session, which could not be billed: the session is
   * left open in the data, the close's time kept by the dialog where it could be, and the next
   * start asks to bill it.
   */
  const closeWithoutBilling = useCallback(() => {
    setCloseDialogOpen(false);
    void closeAfterSync();
  }, []);

  // The registry's flag follows the open archive.
  useEffect(() => {
    setArchiveSessionOpen(archiveOpen);
  }, [archiveOpen]);

  const keepWorkingWithTyped = useCallback(() => setTypedToCopy(null), []);

  return {
    typedToCopy,
    keepWorkingWithTyped,
    closeDialogOpen,
    closeDialogForWindow,
    closingSyncShown,
    exportsShown,
    exportsEnded,
    keepWorkingWithExports,
    requestArchiveClose,
    onWindowCloseRequested,
    closeWindowNow,
    afterSessionClosed,
    cancelSessionClose,
    closeWithoutBilling,
  };
}
