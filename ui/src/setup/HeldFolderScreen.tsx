// The screen of a data folder that another Pendrel holds (another window, pendrel-headless, or
// Pendrel on another computer that shares or once had the folder): nothing of the folder is
// open here until that one lets it go. It names the holder, its computer and since when.
// "Try again" asks for the folder again and, once it is free, the start goes on as usual. A
// holder of another computer cannot be looked at from here; it shows that it runs by renewing
// its mark in the folder every few seconds. While it does, the folder is in use there and
// nothing offers to take it. Once no renewal has come for a while (it may be long gone: a
// folder copied from an old computer, a crash there, this computer reinstalled), the screen
// offers to open the folder here anyway, after a question that says what that risks. Meanwhile
// the screen asks again by itself, so that the offer shows once the renewals have stopped.

import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type DataFolderHolder } from "../api";
import { dateFormatter } from "../format";
import { isEnglish } from "../i18n/lang";
import { Modal } from "../frame/Modal";
import { Alert, Button, CentredLayout, said, useSay, type Said } from "../kit";

export interface HeldFolderScreenProps {
  /** The data folder's path, as the status names it. */
  dataDir: string;
  /** Who holds it, as the status names it; null when its lock file names nobody. */
  holder: DataFolderHolder | null;
  /** Asks for the folder again; the frame then shows the next stage, or this screen again. */
  onTryAgain: () => Promise<void>;
}

/** How often the screen asks again while another computer's Pendrel shows it runs. */
export const HELD_LOOK_MS = 3000;

/**
 * A time as the screen says it: day first in Spanish ("15/12/2026, 3:08 p. m."), month first in
 * English, both as the language's own formatter writes the parts.
 */
export function heldTime(seconds: number, language: string): string {
  const date = new Date(seconds * 1000);
  const time = dateFormatter("heldTime", language, { timeStyle: "short" }).format(date);
  if (isEnglish(language)) {
    return `${dateFormatter("heldDay", language, { dateStyle: "medium" }).format(date)}, ${time}`;
  }
  const day = String(date.getDate()).padStart(2, "0");
  const month = String(date.getMonth() + 1).padStart(2, "0");
  return `${day}/${month}/${date.getFullYear()}, ${time}`;
}

export function HeldFolderScreen({ dataDir, holder, onTryAgain }: HeldFolderScreenProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [busy, setBusy] = useState(false);
  const [stillHeld, setStillHeld] = useState(false);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<Said | null>(null);

  // In use on another computer: asked again by itself until that one closes or lapses.
  const inUseElsewhere = holder?.elsewhere === true && holder.lapsed !== true;
  const lookAgain = useRef(onTryAgain);
  lookAgain.current = onTryAgain;
  useEffect(() => {
    if (!inUseElsewhere) return;
    const timer = window.setInterval(() => void lookAgain.current(), HELD_LOOK_MS);
    return () => window.clearInterval(timer);
  }, [inUseElsewhere]);

  const tryAgain = async () => {
    if (busy) return;
    setBusy(true);
    setStillHeld(false);
    setError(null);
    try {
      await onTryAgain();
    } finally {
      // Still here: the folder is still held (a free one shows the next stage instead).
      setBusy(false);
      setStillHeld(true);
    }
  };

  const takeOver = async () => {
    if (busy) return;
    setBusy(true);
    setStillHeld(false);
    setError(null);
    try {
      await appApi.takeOverDataFolder();
    } catch {
      // Held otherwise now (its holder came back, or another one took it): said, and the
      // screen names whoever holds it now.
      setAsking(false);
      setError(said("heldFolder.notTaken"));
    }
    try {
      await onTryAgain();
    } finally {
      setBusy(false);
      setAsking(false);
    }
  };

  const since = holder?.since != null ? heldTime(holder.since, i18n.language) : null;
  const seen = holder?.elsewhere && holder.last_seen != null ? heldTime(holder.last_seen, i18n.language) : null;
  const sameName = holder?.same_name === true;
  const named =
    holder === null
      ? null
      : since !== null
        ? t(sameName ? "heldFolder.holderSameName" : "heldFolder.holder", { computer: holder.computer, since })
        : t(sameName ? "heldFolder.holderSameNameNoTime" : "heldFolder.holderNoTime", { computer: holder.computer });
  const explained = !holder?.elsewhere
    ? t("heldFolder.explain")
    : inUseElsewhere
      ? t("heldFolder.inUse", { computer: holder.computer })
      : t("heldFolder.elsewhere");
  // What "Try again" found: of another computer, what can be seen from here, never "close it there".
  const stillSaid = !holder?.elsewhere
    ? t("heldFolder.stillHeld")
    : t(inUseElsewhere ? "heldFolder.stillInUse" : "heldFolder.stillNamed", { computer: holder.computer });

  return (
    <CentredLayout>
      <div data-stage="held">
        <h1 className="text-2xl font-semibold text-brand-900">{t("heldFolder.title")}</h1>
        {named !== null ? (
          <p className="mt-2 font-medium text-slate-800" data-holder="">
            {named}
          </p>
        ) : null}
        <p className="mt-2 text-slate-700">{explained}</p>
        {seen !== null ? (
          <p className="mt-2 text-slate-700" data-last-seen="">
            {t("heldFolder.lastSeen", { seen })}
          </p>
        ) : null}
        <p className="mt-2 break-all text-sm text-slate-600">{t("heldFolder.folder", { path: dataDir })}</p>
        {stillHeld && error === null ? (
          <div className="mt-4">
            <Alert kind="info">{stillSaid}</Alert>
          </div>
        ) : null}
        {error !== null ? (
          <div className="mt-4">
            <Alert kind="error">{say(error)}</Alert>
          </div>
        ) : null}
        <Button big className="mt-6 w-full" autoFocus busy={busy && !asking} onClick={() => void tryAgain()}>
          <RefreshCw className="size-4" aria-hidden="true" />
          {t("common.retry")}
        </Button>
        {holder?.elsewhere && !inUseElsewhere ? (
          <Button variant="ghost" className="mt-2 w-full" disabled={busy} onClick={() => setAsking(true)}>
            {t("heldFolder.openHere")}
          </Button>
        ) : null}
      </div>
      {asking && holder !== null ? (
        <Modal onClose={busy ? undefined : () => setAsking(false)}>
          <div className="space-y-4" data-take-over="">
            <h2 className="text-xl font-semibold text-red-700">{t("heldFolder.confirmTitle")}</h2>
            <p className="text-slate-700">{t("heldFolder.confirmBody", { computer: holder.computer })}</p>
            <div className="flex justify-end gap-2">
              <Button variant="ghost" autoFocus disabled={busy} onClick={() => setAsking(false)}>
                {t("common.cancel")}
              </Button>
              <Button
                className="!bg-red-700 hover:!bg-red-600 disabled:!bg-slate-300"
                busy={busy}
                data-action="take-over"
                onClick={() => void takeOver()}
              >
                {t("heldFolder.confirm")}
              </Button>
            </div>
          </div>
        </Modal>
      ) : null}
    </CentredLayout>
  );
}
