// A stand-in for the page's bridge to the shell, for tests of the screens: commands are
// answered by handlers the test sets, events are emitted by the test, and every call is kept.
// Use it with: vi.mock("<path>/bridge", async () => (await import("<path>/fakeBridge")).bridgeModule)

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
export const calls: Call[] = [];
let inShell = true;

/** The error object a failing command rejects with. */
export function commandError(code: string, extra: Record<string, unknown> = {}) {
  return { code, message: `backend says ${code}`, detail: null, retry_after: null, values: null, ...extra };
}

/** Answers a command: a value, or what the handler gives (a thrown value rejects the call). */
export function answer(command: string, value: unknown | Handler): void {
  handlers.set(command, typeof value === "function" ? (value as Handler) : () => value);
}

/** Makes a command fail with the error object of the code. */
export function fail(command: string, code: string): void {
  handlers.set(command, () => {
    throw commandError(code);
  });
}

/** Sends a backend event to the page's listeners. */
export function emit(event: string, payload: unknown): void {
  for (const listener of [...(listeners.get(event) ?? [])]) listener(payload);
}

export function listenerCount(event: string): number {
  return listeners.get(event)?.size ?? 0;
}

/** The commands called, in order. */
export function commandNames(): string[] {
  return calls.map((call) => call.command);
}

export function setInShell(value: boolean): void {
  inShell = value;
}

export function resetFakeBridge(): void {
  handlers.clear();
  listeners.clear();
  calls.length = 0;
  inShell = true;
}

const closeRequestedEvent = "window-close-requested";
const destroyWindowCommand = "plugin:window|destroy";

async function invoke(command: string, args: Record<string, unknown> = {}) {
  calls.push({ command, args });
  const handler = handlers.get(command);
  // The shell refuses unknown commands with a plain text.
  if (!handler) throw `command ${command} not found`;
  return await handler(args);
}

function listen(event: string, handler: (payload: unknown) => void) {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler);
  return () => {
    listeners.get(event)?.delete(handler);
  };
}

async function destroyWindow() {
  await invoke(destroyWindowCommand);
}

// As the shell's bridge does it: a request the handler does not hold destroys the window.
function onCloseRequested(handler: () => boolean | Promise<boolean>) {
  return listen(closeRequestedEvent, () => {
    void (async () => {
      let hold = false;
      try {
        hold = await handler();
      } catch (error) {
        console.error("close request handler failed", error);
      }
      if (!hold) await destroyWindow().catch(() => {});
    })();
  });
}

export const bridgeModule = {
  isInShell: () => inShell,
  invoke,
  listen,
  closeRequestedEvent,
  destroyWindowCommand,
  destroyWindow,
  onCloseRequested,
};
