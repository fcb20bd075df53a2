// The update flow: asks the shell's updater for a newer signed release, makes a backup of the
// open data, lets the updater install the release and restarts the program into it.

import { appApi, updaterApi } from "../api";
import { isArchiveSessionOpen } from "../frame/closeRegistry";

export { restartCommand, updaterCheckCommand, updaterInstallCommand } from "../api";

/** A release the updater offers. Only the version is shown. */
export interface AvailableUpdate {
  version: string;
  date?: string;
  body?: string;
}

/** A newer release, or null; fails when the check fails (offline, no valid release). */
export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  const answer = await updaterApi.check<AvailableUpdate | null>();
  return answer && typeof answer.version === "string" ? answer : null;
}

/**
 * Installs the release and restarts. The first failure ends it: an open work session refuses
 * at once, a failed backup stops it before anything is downloaded.
 */
export async function installUpdate(update: AvailableUpdate): Promise<void> {
  void update;
  if (isArchiveSessionOpen()) throw new Error("archive session open");
  await appApi.backupNow();
  await updaterApi.install();
  await updaterApi.restart();
}
