import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, isInShell, listen } from ".";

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
});
