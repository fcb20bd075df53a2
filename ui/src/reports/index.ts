export { ReportsScreen } from "./ReportsScreen";
export { customPeriod, formatAmounts, formatDay, parseDay, presetPeriod, presets, type Period, type Preset } from "./periods";
export type * from "./types";
