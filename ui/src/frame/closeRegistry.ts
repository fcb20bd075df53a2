// The register of unsaved work: one per page, outside the component tree. Every screen and
// dialog that holds typed work joins it with what it holds: a save that keeps the work (an
// editor saves before it goes), or typed work that only the screen holds, which leaving would
// lose unless a draft kept above the screen outlives that way out. Every way out of a screen
// consults it: a change of the open archive's tab, the top bar, the Lock, the archive's close,
// the window's close. A way out runs the saves, and asks first, through the one question the
// frame puts, when typed work would be lost by it. The update installation learns from the
// flag whether a work session is open.

/** Saves what an editor holds; settles once the save has completed or failed. */
export type SaveBeforeClose = () => Promise<unknown>;

/**
 * The ways out of a screen: a change of the open archive's tab; a change of the main view (the
 * top bar) or the close of the archive, which take the screen away and keep the frame; the
 * Lock, which takes away everything shown; the window's close.
 */
export type WayOut = "tab" | "view" | "lock" | "window";

/** What a screen or dialog holds, as it joins the register. */
export interface HeldWork {
  /** Saves what the screen holds; every way out runs it before it goes on. */
  save?: SaveBeforeClose;
  /** True while the screen holds typed work that no save keeps; read when a way out is taken. */
  unsaved?: () => boolean;
  /** The ways out that typed work outlives: it is kept as a draft above the screen. */
  keptOver?: readonly WayOut[];
  /** The message key that says what is lost; by default, what was typed on the screen. */
  text?: string;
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
 * Adds a save callback (the same one twice is held once); answers the function that removes
 * it again. A component registers when it is shown and removes itself when it goes.
 */
export function registerSaveBeforeClose(save: SaveBeforeClose): () => void {
  if (saves.has(save)) return () => undefined;
  const work: HeldWork = { save };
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
 * Starts every registered save at once and waits for all of them. Never rejects: answers true
 * when every save completed, false when one failed (each failure is logged). A close must not
 * go on after a false answer, or the edits that could not be saved would be lost.
 */
export async function runSaveBeforeClose(): Promise<boolean> {
  const running = [...held].flatMap(({ save }) => (save ? [save] : [])).map(async (save) => {
    try {
      await save();
      return true;
    } catch (error) {
      console.error("save before close failed", error);
      return false;
    }
  });
  const results = await Promise.all(running);
  return results.every(Boolean);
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

/**
 * Takes the way out `way` whole: asks first when typed work would be lost by it, then runs every
 * save, and goes on once they all completed. A save that fails stops the way out there, with
 * `failed` told (the editor shows its own error).
 */
export function leaveBy(way: WayOut, go: () => void, failed?: () => void): void {
  askBeforeLeaving(way, () => {
    if (!hasSaveBeforeClose()) {
      go();
      return;
    }
    void runSaveBeforeClose().then((saved) => (saved ? go() : failed?.()));
  });
}

/** Empties the registry and clears the flag (tests only). */
export function resetCloseRegistryForTests(): void {
  held.clear();
  saves.clear();
  question = null;
  archiveSessionOpen = false;
}
