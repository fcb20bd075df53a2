// The save-before-close registry: one per page, outside the component tree. Editors hook their
// save into every close (of the archive or of the window) and every change of the open
// archive's tab here; the screen that holds typed work no save keeps hooks in the question
// whether it may go; and the update installation learns from the flag whether a work session
// is open.

/** Saves what an editor holds; settles once the save has completed or failed. */
export type SaveBeforeClose = () => Promise<unknown>;

let archiveSessionOpen = false;
const callbacks = new Set<SaveBeforeClose>();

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
  callbacks.add(save);
  return () => {
    callbacks.delete(save);
  };
}

/** True while some editor shown holds a save: leaving it must wait for `runSaveBeforeClose`. */
export function hasSaveBeforeClose(): boolean {
  return callbacks.size > 0;
}

/**
 * Starts every registered save at once and waits for all of them. Never rejects: answers true
 * when every save completed, false when one failed (each failure is logged). A close must not
 * go on after a false answer, or the edits that could not be saved would be lost.
 */
export async function runSaveBeforeClose(): Promise<boolean> {
  const running = [...callbacks].map(async (save) => {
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

/** Asks whether typed work that no save keeps may go, and calls `go` once the lawyer lets it. */
export type AskBeforeClose = (go: () => void) => void;

let question: AskBeforeClose | null = null;

/**
 * Makes `ask` the question a close of the window puts before it goes on; answers the function
 * that removes it again (and only it: a screen that comes after may have put its own).
 */
export function registerAskBeforeClose(ask: AskBeforeClose): () => void {
  question = ask;
  return () => {
    if (question === ask) question = null;
  };
}

/** Goes on with a close at once, or once the screen that holds unsaved typed work lets it. */
export function askBeforeClose(go: () => void): void {
  if (question) question(go);
  else go();
}

/** Empties the registry and clears the flag (tests only). */
export function resetCloseRegistryForTests(): void {
  callbacks.clear();
  question = null;
  archiveSessionOpen = false;
}
