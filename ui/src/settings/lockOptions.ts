// The choices of the automatic lock policy, as option keys: "always", "after-<minutes>" for
// each minute value the backend accepts, "never".

import { lockMinuteChoices, type LockPolicy } from "../api";

export const lockOptionKeys: readonly string[] = [
  "always",
  ...lockMinuteChoices.map((minutes) => `after-${minutes}`),
  "never",
];

export function lockOptionKey(policy: LockPolicy): string {
  return policy.mode === "after" ? `after-${policy.minutes}` : policy.mode;
}

export function lockPolicyFromKey(key: string): LockPolicy {
  if (key.startsWith("after-")) return { mode: "after", minutes: Number(key.slice("after-".length)) };
  return key === "never" ? { mode: "never" } : { mode: "always" };
}

/** The minutes of an "after-" key, or null for the other keys. */
export function minutesOfKey(key: string): number | null {
  return key.startsWith("after-") ? Number(key.slice("after-".length)) : null;
}
