// The page's only door to the desktop shell: commands go out as POSTs to the ipc: scheme,
// backend events come in through window.__pendrelEmit.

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
