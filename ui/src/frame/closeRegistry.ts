// The register of unsaved work: one per page, outside the component tree. Every screen and
// dialog that holds typed work joins it with what it holds: a save that keeps the work (an
// editor saves before it goes), or typed work that only the screen holds, which leaving would
// lose unless a draft kept above the screen outlives that way out. Every way out of a screen
// consults it: a change of the open archive's tab, the top bar, the Lock, the archive's close,
// the window's close. A way out runs the saves, and asks first, through the one question the
// frame puts, when typed work would be lost by it. A save that fails is put to the lawyer too:
// what could not be saved and why, with the choice to go on anyway or to keep editing, so that
// no way out is ever shut by a failing save. The update installation learns from the flag
// whether a work session is open.

import type { Said } from "../kit";

/** Saves what an editor holds; settles once the save has completed or failed. */
export type SaveBeforeClose = () => Promise<unknown>;

/**
 * The ways out of a screen: a change of the open archive's tab; a change of the main view (the
 * top bar) or the close of the archive, which take the screen away and keep the frame; the
 * Lock, which takes away everything shown; the window's close.
 */
export type WayOut = "tab" | "view" | "lock" | "window";

/** A text typed and not saved, with where it was typed (a note of a client, a document). */
export interface TypedText {
  place: Said;
  text: string;
}

/** What a screen or dialog holds, as it joins the register. */
export type HeldWork = HeldWorkParts &
  // Typed work that makes a way out ask says what it is: the question and the list of a window
  // that can save no more come from the same entry.
  ({ unsaved?: undefined } | { unsaved: () => boolean; typed: () => TypedText[] });

interface HeldWorkParts {
  /** Saves what the screen holds; every way out runs it before it goes on. */
  save?: SaveBeforeClose;
  /** What the save keeps, as the question names it should the save fail. */
  saved?: () => Said;
  /** True while the screen holds typed work that no save keeps; read when a way out is taken. */
  unsaved?: () => boolean;
  /** The ways out that typed work outlives: it is kept as a draft above the screen. */
  keptOver?: readonly WayOut[];
  /** The message key that says what is lost; by default, what was typed on the screen. */
  text?: string;
  /**
   * The texts typed and not saved, each with its place: what the window still shows, to be
   * copied, once its data folder was opened elsewhere and nothing more can be saved here.
   */
  typed?: () => TypedText[];
}

let archiveSessionOpen = false;
const held = new Set<HeldWork>();
const saves = new Map<SaveBeforeClose, HeldWork>();

/** Marks whether a work session runs on an open archive. Only the frame sets it. */
export function setArchiveSessionOpen(open: boolean): void {
  archiveSessionOpen = open;
}

export function isArchiveSessionOpen(): boolean {
  return archiveSessionOpen;
}

/** True while no work session runs on an open archive. */
export function noArchiveSessionOpen(): boolean {
  return !archiveSessionOpen;
}

/**
 * Adds a save callback (the same one twice is held once), with what it keeps and the texts it
 * would save (see HeldWork); answers the function that removes it again. A component registers
 * when it is shown and removes itself when it goes.
 */
export function registerSaveBeforeClose(
  save: SaveBeforeClose,
  saved?: () => Said,
  typed?: () => TypedText[],
): () => void {
  if (saves.has(save)) return () => undefined;
  const work: HeldWork = { save, saved, typed };
  saves.set(save, work);
  const leave = joinHeldWork(work);
  return () => {
    if (saves.get(save) !== work) return;
    saves.delete(save);
    leave();
  };
}

/**
 * Joins the register with what a screen or dialog holds; answers the function that leaves it
 * again. A screen joins when it is shown and leaves when it goes.
 */
export function joinHeldWork(work: HeldWork): () => void {
  held.add(work);
  return () => {
    held.delete(work);
  };
}

/** True while some editor shown holds a save: leaving it must wait for `runSaveBeforeClose`. */
export function hasSaveBeforeClose(): boolean {
  return [...held].some((work) => work.save !== undefined);
}

/** The first held work that `way` would lose: typed, kept by no save and by no draft over it. */
export function lostBy(way: WayOut): HeldWork | null {
  for (const work of held) {
    if (work.keptOver?.includes(way)) continue;
    try {
      if (work.unsaved?.()) return work;
    } catch (error) {
      // A screen that cannot tell is taken to hold typed work: asking costs less than losing it.
      console.error("reading unsaved work failed", error);
      return work;
    }
  }
  return null;
}

/**
 * Every text typed and not saved that the screens shown hold, each once, with its place. A screen
 * that cannot tell gives none (and its failure is logged): the others are still given.
 */
export function typedWork(): TypedText[] {
  const all: TypedText[] = [];
  const seen = new Set<string>();
  for (const work of held) {
    let texts: TypedText[] = [];
    try {
      texts = work.typed?.() ?? [];
    } catch (error) {
      console.error("reading typed work failed", error);
    }
    for (const typed of texts) {
      if (typed.text.trim() === "") continue;
      const key = JSON.stringify([typed.place, typed.text]);
      if (seen.has(key)) continue;
      seen.add(key);
      all.push(typed);
    }
  }
  return all;
}

/** A save that failed on a way out: what it was to keep (absent: the changes on a screen) and why. */
export interface FailedSave {
  what?: Said;
  error: unknown;
}

/**
 * Starts every registered save at once and waits for all of them. Never rejects: answers the
 * saves that failed (each failure is logged), none when every save completed.
 */
export async function runSaves(): Promise<FailedSave[]> {
  const running = [...held].map(async ({ save, saved }): Promise<FailedSave | null> => {
    if (!save) return null;
    try {
      await save();
      return null;
    } catch (error) {
      console.error("save before close failed", error);
      let what: Said | undefined;
      try {
        what = saved?.();
      } catch {
        what = undefined; // the question names the changes in general
      }
      return { what, error };
    }
  });
  return (await Promise.all(running)).filter((failure) => failure !== null);
}

/**
 * Starts every registered save at once and waits for all of them. Never rejects: answers true
 * when every save completed, false when one failed (each failure is logged).
 */
export async function runSaveBeforeClose(): Promise<boolean> {
  return (await runSaves()).length === 0;
}

/**
 * Asks whether typed work may go: `text` is the message key that says what is lost; `go` is
 * called once the lawyer lets it, never when the lawyer keeps editing.
 */
export type LeaveQuestion = (text: string, go: () => void) => void;

/** What a way out asks by default: what was typed on the screen and not saved goes. */
export const defaultLostText = "common.discardScreenText";

let question: LeaveQuestion | null = null;

/**
 * Makes `ask` the question every way out puts before it loses typed work; answers the function
 * that removes it again (and only it). The frame puts it once.
 */
export function registerLeaveQuestion(ask: LeaveQuestion): () => void {
  question = ask;
  return () => {
    if (question === ask) question = null;
  };
}

/**
 * Takes the way out `way`: goes on at once when nothing held is lost by it, and otherwise once
 * the lawyer lets the typed work go. Without a question put (a screen shown on its own) it goes
 * on at once. The saves are the caller's to run (`runSaveBeforeClose`), after this.
 */
export function askBeforeLeaving(way: WayOut, go: () => void): void {
  const lost = lostBy(way);
  if (lost && question) question(lost.text ?? defaultLostText, go);
  else go();
}

/** How a way out goes on once a save failed: leaving the screen, closing, or locking. */
export type GoOnAnyway = "leave" | "close" | "lock";

const goOnOf: Record<WayOut, GoOnAnyway> = { tab: "leave", view: "leave", lock: "lock", window: "close" };

/**
 * Asks whether a way out goes on although saves failed: `go` is called once the lawyer lets
 * the changes go, `stay` when the lawyer keeps editing.
 */
export type SaveFailedQuestion = (failures: FailedSave[], goOn: GoOnAnyway, go: () => void, stay: () => void) => void;

let failedQuestion: SaveFailedQuestion | null = null;

/**
 * Makes `ask` the question every way out puts when a save before it failed; answers the function
 * that removes it again (and only it). The frame puts it once.
 */
export function registerSaveFailedQuestion(ask: SaveFailedQuestion): () => void {
  failedQuestion = ask;
  return () => {
    if (failedQuestion === ask) failedQuestion = null;
  };
}

/**
 * Runs every save, then goes on: at once when there is none, once they all completed, or, when
 * one failed, once the lawyer chose to go on anyway (`goOn` names how). `stopped` is told when
 * the way out ends there: the lawyer keeps editing, or no question could be put (a screen shown
 * on its own), when the way out stops with the editor showing its own error.
 */
export function saveBeforeLeaving(goOn: GoOnAnyway, go: () => void, stopped?: () => void): void {
  if (!hasSaveBeforeClose()) {
    go();
    return;
  }
  void runSaves().then((failures) => {
    if (failures.length === 0) go();
    else if (failedQuestion) failedQuestion(failures, goOn, go, () => stopped?.());
    else stopped?.();
  });
}

/**
 * Takes the way out `way` whole: asks first when typed work would be lost by it, then runs every
 * save (see `saveBeforeLeaving`), and goes on once they all completed or the lawyer let the
 * changes that failed go. `goOn` names the going on; by default, the way's own.
 */
export function leaveBy(way: WayOut, go: () => void, stopped?: () => void, goOn: GoOnAnyway = goOnOf[way]): void {
  askBeforeLeaving(way, () => saveBeforeLeaving(goOn, go, stopped));
}

/** Empties the registry and clears the flag (tests only). */
export function resetCloseRegistryForTests(): void {
  held.clear();
  saves.clear();
  question = null;
  failedQuestion = null;
  archiveSessionOpen = false;
}
