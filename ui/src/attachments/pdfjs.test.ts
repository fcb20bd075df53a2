import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// pdf.js stands in as far as the reader's life shows: the workers made over it, the documents
// opened in them, the pages drawn.
const fake = vi.hoisted(() => {
  const state = {
    pdfWorkers: [] as { port: unknown; destroyed: boolean; destroy: () => void }[],
    documents: [] as { data: Uint8Array; worker: unknown; destroyed: boolean }[],
    drawn: 0,
  };
  const module = {
    PDFWorker: {
      create({ port }: { port: unknown }) {
        const worker = {
          port,
          destroyed: false,
          destroy() {
            worker.destroyed = true;
          },
        };
        state.pdfWorkers.push(worker);
        return worker;
      },
    },
    getDocument({ data, worker }: { data: Uint8Array; worker: unknown }) {
      const record = { data, worker, destroyed: false };
      state.documents.push(record);
      const page = {
        getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale }),
        render: () => {
          state.drawn += 1;
          return { promise: Promise.resolve() };
        },
      };
      return {
        promise: Promise.resolve({ numPages: 1, getPage: async () => page }),
        destroy: async () => {
          record.destroyed = true;
        },
      };
    },
  };
  return { state, module };
});
vi.mock("pdfjs-dist", () => fake.module);

import { openPdf, preparePdf, releasePdf } from "./pdfjs";
import { usePdfReaderScope } from "./readerScope";

class FakeWorker {
  static made: FakeWorker[] = [];
  terminated = false;
  constructor(
    readonly url: string,
    readonly options: WorkerOptions,
  ) {
    FakeWorker.made.push(this);
  }
  terminate() {
    this.terminated = true;
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

beforeEach(() => {
  FakeWorker.made = [];
  fake.state.pdfWorkers = [];
  fake.state.documents = [];
  fake.state.drawn = 0;
  vi.stubGlobal("Worker", FakeWorker);
});
afterEach(() => {
  releasePdf();
  vi.unstubAllGlobals();
});

describe("the PDF reader", () => {
  it("is started and warmed once, and every document opens in the same worker", async () => {
    preparePdf();
    preparePdf();
    await settle();
    preparePdf();
    await settle();
    expect(FakeWorker.made).toHaveLength(1);
    const [port] = FakeWorker.made;
    expect(port.options).toEqual({ type: "module" });
    expect(new URL(port.url).origin).toBe(new URL(document.baseURI).origin);
    // The warm-up drew its own small sample, which it let go of.
    expect(fake.state.documents).toHaveLength(1);
    expect(text(fake.state.documents[0].data)).toMatch(/^%PDF-1\.4\n[\s\S]*%%EOF\n$/);
    expect(fake.state.documents[0].destroyed).toBe(true);
    expect(fake.state.drawn).toBe(1);

    await openPdf(new Uint8Array([1, 2, 3]));
    await openPdf(new Uint8Array([4]));
    expect(fake.state.documents.map((d) => d.worker)).toEqual(Array(3).fill(fake.state.pdfWorkers[0]));
    expect(FakeWorker.made).toHaveLength(1);
  });

  it("lives while a scope holds it: the tab's going leaves it to the client's, whose end ends the worker", async () => {
    const client = renderHook(() => usePdfReaderScope());
    const tab = renderHook(() => usePdfReaderScope());
    preparePdf();
    await settle();
    tab.unmount();
    const [port] = FakeWorker.made;
    expect(port.terminated).toBe(false);

    // Back to the tab: the same reader, not warmed again.
    const tabAgain = renderHook(() => usePdfReaderScope());
    preparePdf();
    await settle();
    expect(FakeWorker.made).toHaveLength(1);
    expect(fake.state.drawn).toBe(1);

    tabAgain.unmount();
    client.unmount();
    expect(port.terminated).toBe(true);
    expect(fake.state.pdfWorkers[0].destroyed).toBe(true);

    // The next client starts and warms a new one.
    const next = renderHook(() => usePdfReaderScope());
    preparePdf();
    await settle();
    expect(FakeWorker.made).toHaveLength(2);
    expect(fake.state.drawn).toBe(2);
    next.unmount();
    expect(FakeWorker.made[1].terminated).toBe(true);
  });

  it("makes no worker for a start still loading when the last scope ends", async () => {
    const scope = renderHook(() => usePdfReaderScope());
    preparePdf();
    scope.unmount();
    await settle();
    expect(FakeWorker.made).toHaveLength(0);
    expect(fake.state.documents).toHaveLength(0);
  });
});
