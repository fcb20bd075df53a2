export { UpdateBanner } from "./UpdateBanner";
export { UpdatesSection } from "./UpdatesSection";
export {
  checkForUpdate,
  installUpdate,
  restartCommand,
  updaterCheckCommand,
  updaterInstallCommand,
  type AvailableUpdate,
} from "./updater";
