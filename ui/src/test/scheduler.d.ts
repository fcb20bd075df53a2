// The task queue under React's rendering, as far as the tests' setup uses it.
declare module "scheduler" {
  export const unstable_NormalPriority: number;
  export function unstable_scheduleCallback(priority: number, callback: () => void): unknown;
}
