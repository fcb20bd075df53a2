// The screens that the window shows seldom: the first run's setup, the recovery with the
// recovery key and the settings. They load their code the first time they are shown
// (`lazyPart`), with the form rules only they use, so that the unlock screen and home wait for
// a smaller main script.

import { lazyPart } from "../../kit";

/** The first run's setup. */
export const SetupWizard = lazyPart(async () => (await import("../../setup/SetupWizard")).SetupWizard);

/** A new password set with the recovery key. */
export const RecoveryScreen = lazyPart(async () => (await import("../../setup/RecoveryScreen")).RecoveryScreen);

/** The settings view. */
export const SettingsScreen = lazyPart(async () => (await import("../../settings/SettingsScreen")).SettingsScreen);
