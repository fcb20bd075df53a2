// What every settings section is handed: the app's status and profile and the callbacks into
// the settings screen. Kept apart from the list of sections, so that a section's own module can
// name it without importing every other section.

import type { AppStatus, Profile, UnlockAnswer } from "../api";

/** What every section receives from the screen. */
export interface SettingsContext {
  status: AppStatus;
  profile: Profile;
  onProfileSaved: (profile: Profile) => void;
  /** A backup was restored: the answer of the unlock that followed, and the kept folder. */
  onRestored: (result: UnlockAnswer, keptPath: string | null) => void;
  /** A restore replaced the data but could not open it: the data is locked. */
  onLocked?: () => void;
}
