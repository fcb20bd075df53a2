import { afterEach, describe, expect, it, vi } from "vitest";
import { closeRequestedEvent, invoke, isInShell, listen, onCloseRequested } from ".";

function answer(status: number, body: string, type = "application/json") {
  return new Response(body, { status, headers: { "Content-Type": type } });
}

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__PENDREL_SHELL__;
});

describe("bridge", () => {
  it("posts the JSON arguments to ipc://localhost/<command> and resolves with the parsed body", async () => {
    const fetchMock = vi.fn().mockResolvedValue(answer(200, '{"stage":"locked"}'));
    vi.stubGlobal("fetch", fetchMock);
    await expect(invoke("app_status", { a: 1 })).resolves.toEqual({ stage: "locked" });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("ipc://localhost/app_status");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"a":1}');
  });

  it("rejects with the error object of a coded failure", async () => {
    const error = { code: "locked", message: "m", detail: null, retry_after: null, values: null };
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(answer(400, JSON.stringify(error))));
    await expect(invoke("get_profile")).rejects.toEqual(error);
  });

  it("rejects with the plain text of a refusal", async () => {
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(answer(404, "Command x not found", "text/plain")));
    await expect(invoke("x")).rejects.toBe("Command x not found");
  });

  it("tells whether the page runs inside the shell", () => {
    expect(isInShell()).toBe(false);
    window.__PENDREL_SHELL__ = true;
    expect(isInShell()).toBe(true);
  });

  it("delivers emitted events to listeners until they unsubscribe", () => {
    const seen: unknown[] = [];
    const stop = listen("sync-merged", (p) => seen.push(p));
    window.__pendrelEmit?.("sync-merged", '[{"device":"A","changes":2}]');
    window.__pendrelEmit?.("other", "1");
    stop();
    window.__pendrelEmit?.("sync-merged", "[]");
    expect(seen).toEqual([[{ device: "A", changes: 2 }]]);
  });

  it("names built-in commands percent-encoded and reads an empty success as null", async () => {
    const fetchMock = vi.fn().mockResolvedValue(new Response("", { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    await expect(invoke("plugin:window|destroy")).resolves.toBeNull();
    expect(fetchMock.mock.calls[0][0]).toBe("ipc://localhost/plugin%3Awindow%7Cdestroy");
  });

  it("rejects with the text when a failure claims JSON but is not", async () => {
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue(answer(500, "<html>oops")));
    await expect(invoke("x")).rejects.toBe("<html>oops");
  });
});

describe("window close request", () => {
  function shell() {
    const fetchMock = vi.fn().mockResolvedValue(answer(200, "null"));
    vi.stubGlobal("fetch", fetchMock);
    const destroyed = () =>
      fetchMock.mock.calls.filter(([url]) => url === "ipc://localhost/plugin%3Awindow%7Cdestroy").length;
    return { destroyed };
  }
  const request = () => window.__pendrelEmit?.(closeRequestedEvent, "null");
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("destroys the window when the page registered no handler", async () => {
    const { destroyed } = shell();
    request();
    await settle();
    expect(destroyed()).toBe(1);
  });

  it("waits for the handler and destroys the window only when it does not hold the close", async () => {
    const { destroyed } = shell();
    let hold = true;
    const stop = onCloseRequested(async () => {
      await settle();
      return hold;
    });
    request();
    await settle();
    await settle();
    expect(destroyed()).toBe(0);
    hold = false;
    request();
    await settle();
    await settle();
    expect(destroyed()).toBe(1);
    stop();
  });

  it("lets the window go when the handler fails", async () => {
    const { destroyed } = shell();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const stop = onCloseRequested(() => {
      throw new Error("broken");
    });
    request();
    await settle();
    expect(destroyed()).toBe(1);
    expect(errors).toHaveBeenCalled();
    stop();
    errors.mockRestore();
  });

  it("falls back to destroying once the handler is removed", async () => {
    const { destroyed } = shell();
    const stop = onCloseRequested(() => true);
    stop();
    request();
    await settle();
    expect(destroyed()).toBe(1);
  });
});
