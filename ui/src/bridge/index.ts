// The page's only door to the desktop shell: commands go out as POSTs to the ipc: scheme,
// backend events and the window's close request come in through window.__pendrelEmit, which
// the shell calls with the event's name and its payload as JSON text.

declare global {
  interface Window {
    __PENDREL_SHELL__?: boolean;
    __pendrelEmit?: (name: string, payloadJson: string) => void;
  }
}

/** True when the page runs inside the desktop shell (set by the shell before any script runs). */
export function isInShell(): boolean {
  return typeof window !== "undefined" && window.__PENDREL_SHELL__ === true;
}

/**
 * Calls a backend command. Resolves with the parsed JSON result; rejects with the error object
 * `{code, message, detail, retry_after, values}` for a coded failure, or with the plain text of
 * the dispatcher's refusal otherwise.
 */
export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const response = await fetch(`ipc://localhost/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.ok) {
    return (text === "" ? null : JSON.parse(text)) as T;
  }
  const type = response.headers.get("Content-Type") ?? "";
  if (type.toLowerCase().startsWith("application/json")) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw text;
    }
    throw parsed;
  }
  throw text;
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

function emit(name: string, payloadJson: string): void {
  const set = handlers.get(name);
  if (!set || set.size === 0) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    payload = payloadJson;
  }
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler for event ${name} failed`, error);
    }
  }
}

if (typeof window !== "undefined") {
  window.__pendrelEmit = emit;
}

/** Subscribes to a backend event; returns the function that unsubscribes. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const wrapped = handler as Handler;
  set.add(wrapped);
  return () => {
    handlers.get(event)?.delete(wrapped);
  };
}

/** The event through which the shell hands the window's close request to the page. */
export const closeRequestedEvent = "window-close-requested";
/** The shell's own command that destroys the main window (the only built-in one it serves). */
export const destroyWindowCommand = "plugin:window|destroy";

/** Destroys the main window; the program ends with it. */
export async function destroyWindow(): Promise<void> {
  await invoke(destroyWindowCommand);
}

/**
 * Hands every close request of the window to `handler`, which answers true to hold the close
 * (the page destroys the window itself later, or keeps it) and false to let it go. Answers the
 * function that stops listening. A request that no handler holds destroys the window, as the
 * shell would without a page; a handler that fails is logged and does not hold the close.
 */
export function onCloseRequested(handler: () => boolean | Promise<boolean>): () => void {
  return listen(closeRequestedEvent, () => {
    void (async () => {
      let hold = false;
      try {
        hold = await handler();
      } catch (error) {
        console.error("close request handler failed", error);
      }
      if (hold) return;
      try {
        await destroyWindow();
      } catch (error) {
        console.error("destroying the window failed", error);
      }
    })();
  });
}

// The shell closes the window itself when the page has no receiver at all; a page with a
// receiver but no close handler destroys it here.
listen(closeRequestedEvent, () => {
  if ((handlers.get(closeRequestedEvent)?.size ?? 0) > 1) return;
  void destroyWindow().catch((error) => console.error("destroying the window failed", error));
});
