// Reading a whole file from the vault scheme, and the one-at-a-time queue of page renders.

/**
 * The whole file at a vault address. The vault streams a whole file as one answer (200); an
 * answer that holds only a part (206) is read on with Range requests until the file is complete.
 */
export async function fetchVaultBytes(url: string, signal?: AbortSignal): Promise<Uint8Array> {
  const first = await fetch(url, { signal });
  if (!first.ok) throw new Error(`HTTP ${first.status}`);
  if (first.status !== 206) return new Uint8Array(await first.arrayBuffer());

  const range = first.headers.get("Content-Range") ?? "";
  const slash = range.lastIndexOf("/");
  const total = slash >= 0 ? Number(range.slice(slash + 1)) : NaN;
  if (!Number.isSafeInteger(total) || total <= 0) throw new Error("unknown size");

  const bytes = new Uint8Array(total);
  let offset = 0;
  const place = (part: Uint8Array) => {
    // A server that sends past the announced size cannot make the copy overrun.
    const fits = part.subarray(0, Math.max(0, total - offset));
    bytes.set(fits, offset);
    offset += fits.length;
  };
  place(new Uint8Array(await first.arrayBuffer()));
  while (offset < total) {
    const answer = await fetch(url, { headers: { Range: `bytes=${offset}-` }, signal });
    if (answer.status !== 206) throw new Error(`HTTP ${answer.status}`);
    const part = new Uint8Array(await answer.arrayBuffer());
    if (part.length === 0) throw new Error("empty range");
    place(part);
  }
  return bytes;
}

/** Runs jobs one after another: each starts when the one before has settled, either way. */
export interface RenderQueue {
  run<T>(job: () => Promise<T>): Promise<T>;
}

export function renderQueue(): RenderQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      const result = tail.then(() => job());
      tail = result.then(
        () => undefined,
        () => undefined,
      );
      return result;
    },
  };
}
