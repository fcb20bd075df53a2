// The screen of a data folder that another Pendrel holds (another window, pendrel-headless, or
// Pendrel on another computer that shares or once had the folder): nothing of the folder is
// open here until that one lets it go. It names the holder, its computer and since when: this
// computer as this computer, and another that bears this one's name as another one.
// "Try again" asks for the folder again and, once it is free, the start goes on as usual. A
// holder of another computer cannot be looked at from here (nor one of this computer where the
// system does not let its processes be read); it shows that it runs by renewing its mark in the
// folder every few seconds. Until such a sign has been seen here, nothing is known of it: the
// screen says that it is watching for one, and for about how long. Once one is seen, the folder
// is in use there and nothing offers to take it. Once none has come for a while (it may be long
// gone: a folder copied from an old computer, a crash there, this computer reinstalled), the
// screen announces that the folder can be opened here anyway, after a question that says what
// that risks. The mark of an earlier Pendrel carries no signs at all: it is named as such, by when
// its lock file says it opened the folder and nothing later, and the question says that whether
// it runs cannot be seen. Meanwhile the screen asks again by itself, so that the offer shows once
// the signs have stopped. The lock file's times are the holder's clock: one ahead of this
// computer's is said as the lock file's date, not as a time past.

import { RefreshCw } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { appApi, type DataFolderHolder } from "../api";
import { formatDateTime, formatWait } from "../format";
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

/** How often the screen asks again while another computer's Pendrel may still run. */
export const HELD_LOOK_MS = 3000;

/** How far ahead of this computer's clock a holder's time may be and still be said as past. */
const CLOCK_LEEWAY_S = 60;

/** A time of the lock file (seconds since 1970) as the window writes times ("18 dic 2026, 3:05 a. m."). */
export function heldTime(seconds: number, language: string): string {
  return formatDateTime(new Date(seconds * 1000).toISOString(), language);
}

/**
 * What can be known here of the holder: "here" one of this computer whose processes are looked
 * at; of one that cannot be looked at, "earlier" (an earlier Pendrel, which leaves no sign),
 * "watching" (no sign seen yet), "inUse" (a sign seen lately) or "lapsed" (none for a while).
 */
type Known = "here" | "earlier" | "watching" | "inUse" | "lapsed";

function known(holder: DataFolderHolder | null): Known {
  if (holder === null || (!holder.elsewhere && holder.cannot_look !== true)) return "here";
  if (holder.lapsed === true) return "lapsed";
  if (holder.renews === false) return "earlier";
  return holder.renewal_seen === true ? "inUse" : "watching";
}

export function HeldFolderScreen({ dataDir, holder, onTryAgain }: HeldFolderScreenProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
  const [busy, setBusy] = useState(false);
  const [stillHeld, setStillHeld] = useState(false);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<Said | null>(null);

  const state = known(holder);
  // It may still run there: asked again by itself until it closes or lapses.
  const mayRun = state === "earlier" || state === "watching" || state === "inUse";
  const lookAgain = useRef(onTryAgain);
  lookAgain.current = onTryAgain;
  useEffect(() => {
    if (!mayRun) return;
    const timer = window.setInterval(() => void lookAgain.current(), HELD_LOOK_MS);
    return () => window.clearInterval(timer);
  }, [mayRun]);

  // The offer that came while the screen was shown is announced with it (set in the same render,
  // so that it never shows unannounced), and "Open it here anyway…" takes the focus that "Try
  // again" had before the page is drawn.
  const [shownState, setShownState] = useState(state);
  const [offered, setOffered] = useState(false);
  if (state !== shownState) {
    setShownState(state);
    setOffered(state === "lapsed");
  }
  const tryAgainButton = useRef<HTMLButtonElement>(null);
  const openHereButton = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    if (!offered) return;
    const focused = document.activeElement;
    if (focused === null || focused === document.body || focused === tryAgainButton.current) {
      openHereButton.current?.focus();
    }
  }, [offered]);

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

  // Times the holder's clock gave ahead of this one's are the lock file's, not times past.
  const now = Date.now() / 1000;
  const ahead = (at: number | null | undefined): at is number => at != null && at > now + CLOCK_LEEWAY_S;
  const sinceAt = holder?.since ?? null;
  const since = sinceAt !== null && !ahead(sinceAt) ? heldTime(sinceAt, i18n.language) : null;
  // When it last showed it runs: by this computer's clock where a sign was seen here, else as its
  // lock file says. An earlier Pendrel never shows it: its lock file tells only when it opened
  // the folder, said as such.
  const earlier = holder?.renews === false && state !== "here";
  const seenAt = holder !== null && state !== "here" && !earlier ? (holder.last_seen ?? null) : null;
  const seen = seenAt !== null && !ahead(seenAt) ? heldTime(seenAt, i18n.language) : null;
  const aheadAt = ahead(sinceAt) ? sinceAt : ahead(seenAt) ? seenAt : null;
  // Where it runs: this computer is named as such, and another that bears its name as another one.
  const here = holder?.elsewhere !== true;
  const on =
    holder === null || here
      ? t("heldFolder.onThisComputer")
      : t(holder.same_name === true ? "heldFolder.onSameName" : "heldFolder.onComputer", { computer: holder.computer });
  const named =
    holder === null
      ? null
      : since !== null
        ? t(earlier ? "heldFolder.holderEarlier" : "heldFolder.holder", { on, since })
        : t("heldFolder.holderNoTime", { on });
  const time = formatWait(Math.max(1, Math.ceil((holder?.lapses_in_ms ?? 0) / 1000)));
  const explained = {
    here: t("heldFolder.explain"),
    earlier: t(here ? "heldFolder.watchingEarlierHere" : "heldFolder.watchingEarlier", { time }),
    watching: t(here ? "heldFolder.watchingHere" : "heldFolder.watching", { time }),
    inUse: here ? t("heldFolder.inUseHere") : t("heldFolder.inUse", { on }),
    lapsed: earlier
      ? t(here ? "heldFolder.lapsedEarlierHere" : "heldFolder.lapsedEarlier")
      : t(here ? "heldFolder.lapsedHere" : "heldFolder.elsewhere"),
  }[state];
  // What "Try again" found: of one that cannot be looked at, only what can be seen from here.
  const stillSaid =
    state === "here" || (state === "inUse" && here)
      ? t("heldFolder.stillHeld")
      : t(state === "inUse" ? "heldFolder.stillInUse" : "heldFolder.stillNamed", { on });
  const question = earlier
    ? t(here ? "heldFolder.confirmBodyEarlierHere" : "heldFolder.confirmBodyEarlier", { on })
    : t(here ? "heldFolder.confirmBodyHere" : "heldFolder.confirmBody", { on });

  return (
    <CentredLayout>
      <div data-stage="held">
        <h1 className="text-2xl font-semibold text-brand-900">{t("heldFolder.title")}</h1>
        {named !== null ? (
          <p className="mt-2 font-medium text-slate-800" data-holder="">
            {named}
          </p>
        ) : null}
        <p className="mt-2 text-slate-700" data-known={state}>
          {explained}
        </p>
        {seen !== null ? (
          <p className="mt-2 text-slate-700" data-last-seen="">
            {t(holder?.renewal_seen === true ? "heldFolder.lastSeen" : "heldFolder.lastSeenByFile", { on, seen })}
          </p>
        ) : null}
        {aheadAt !== null ? (
          <p className="mt-2 text-slate-700" data-dated-ahead="">
            {t("heldFolder.datedAhead", { time: heldTime(aheadAt, i18n.language) })}
          </p>
        ) : null}
        <p className="mt-2 break-all text-sm text-slate-600">{t("heldFolder.folder", { path: dataDir })}</p>
        <p className="mt-2 font-medium text-slate-800" aria-live="polite" data-offered="">
          {offered ? t("heldFolder.offered") : null}
        </p>
        {/* There from the start, so that what "Try again" found is announced when it comes. */}
        <div role="status" data-still-said="">
          {stillHeld && error === null ? (
            <div className="mt-4">
              <Alert kind="info" inRegion>
                {stillSaid}
              </Alert>
            </div>
          ) : null}
        </div>
        {error !== null ? (
          <div className="mt-4">
            <Alert kind="error">{say(error)}</Alert>
          </div>
        ) : null}
        <Button
          ref={tryAgainButton}
          big
          className="mt-6 w-full"
          autoFocus
          busy={busy && !asking}
          onClick={() => void tryAgain()}
        >
          <RefreshCw className="size-4" aria-hidden="true" />
          {t("common.retry")}
        </Button>
        {state === "lapsed" ? (
          <Button
            ref={openHereButton}
            variant="ghost"
            className="mt-2 w-full"
            disabled={busy}
            onClick={() => setAsking(true)}
          >
            {t("heldFolder.openHere")}
          </Button>
        ) : null}
      </div>
      {asking && holder !== null ? (
        <Modal onClose={busy ? undefined : () => setAsking(false)}>
          <div className="space-y-4" data-take-over="">
            <h2 className="text-xl font-semibold text-red-700">{t("heldFolder.confirmTitle")}</h2>
            <p className="text-slate-700">{question}</p>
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
