import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchVaultBytes, renderQueue } from "./vaultBytes";

// A vault that answers at most `chunk` bytes per request, as the real one does for large files.
function vault(file: Uint8Array<ArrayBuffer>, chunk: number, quirks: { total?: string | null; firstStatus?: number; emptyAt?: number; laterStatus?: number } = {}) {
  const requests: (string | null)[] = [];
  const fetcher = vi.fn(async (_url: string, init?: RequestInit) => {
    const range = new Headers(init?.headers).get("Range");
    requests.push(range);
    if (requests.length === 1 && quirks.firstStatus) return new Response(null, { status: quirks.firstStatus });
    if (requests.length > 1 && quirks.laterStatus) return new Response(new Uint8Array([1]), { status: quirks.laterStatus });
    const from = range ? Number(/bytes=(\d+)-/.exec(range)![1]) : 0;
    if (range === null && file.length <= chunk) return new Response(file, { status: 200 });
    const part = quirks.emptyAt === from ? new Uint8Array() : file.subarray(from, from + chunk);
    const total = quirks.total === undefined ? String(file.length) : quirks.total;
    const headers = new Headers();
    if (total !== null) headers.set("Content-Range", `bytes ${from}-${from + part.length - 1}/${total}`);
    return new Response(part, { status: 206, headers });
  });
  vi.stubGlobal("fetch", fetcher);
  return requests;
}

const bytes = (n: number): Uint8Array<ArrayBuffer> => Uint8Array.from({ length: n }, (_, i) => (i * 7) % 251);

afterEach(() => vi.unstubAllGlobals());

describe("reading a file from the vault", () => {
  it("takes a whole answer as the file", async () => {
    const requests = vault(bytes(10), 100);
    expect(await fetchVaultBytes("vault://localhost/f")).toEqual(bytes(10));
    expect(requests).toEqual([null]);
  });

  it("completes a first partial answer with Range requests until the whole file is read", async () => {
    const requests = vault(bytes(25), 10);
    expect(await fetchVaultBytes("vault://localhost/f")).toEqual(bytes(25));
    expect(requests).toEqual([null, "bytes=10-", "bytes=20-"]);
  });

  it.each([
    ["a failed first answer", { firstStatus: 404 }, "HTTP 404"],
    ["a partial answer without the total", { total: null }, "unknown size"],
    ["a total of 0", { total: "0" }, "unknown size"],
    ["a total that is not a number", { total: "*" }, "unknown size"],
    ["a later answer that is not partial", { laterStatus: 200 }, "HTTP 200"],
    ["an empty range", { emptyAt: 10 }, "empty range"],
  ])("fails on %s", async (_, quirks, reason) => {
    vault(bytes(25), 10, quirks);
    await expect(fetchVaultBytes("vault://localhost/f")).rejects.toThrow(reason);
  });
});

describe("the page render queue", () => {
  it("starts each job after the one before settled, failed or not", async () => {
    const queue = renderQueue();
    const log: string[] = [];
    let release!: () => void;
    const first = queue.run(
      () =>
        new Promise<void>((resolve) => {
          log.push("1 start");
          release = () => {
            log.push("1 end");
            resolve();
          };
        }),
    );
    const second = queue.run(async () => {
      log.push("2 start");
      throw new Error("broken page");
    });
    const third = queue.run(async () => {
      log.push("3 start");
      return 3;
    });
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toEqual(["1 start"]);
    release();
    await first;
    await expect(second).rejects.toThrow("broken page");
    expect(await third).toBe(3);
    expect(log).toEqual(["1 start", "1 end", "2 start", "3 start"]);
  });
});
