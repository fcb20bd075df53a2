import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PdfViewer } from "./PdfViewer";

// pdf.js stands in for the documents of the drawing tests; the others never reach it.
const pdf = vi.hoisted(() => ({ open: null as null | (() => unknown) }));
vi.mock("./pdfjs", async (original) => ({
  ...(await original<typeof import("./pdfjs")>()),
  openPdf: async () => pdf.open!(),
  drawTextLayer: async () => () => {},
}));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/**
 * A two-page document whose page renders are recorded: the page, the canvas and its width, and
 * whether the drawing is finished (a frame later, as in the window).
 */
function twoPages() {
  const drawn: { page: number; width: number; canvas: HTMLCanvasElement; done: boolean }[] = [];
  const page = (number: number) => ({
    getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale }),
    render: ({ canvas }: { canvas: HTMLCanvasElement }) => {
      const drawing = { page: number, width: canvas.width, canvas, done: false };
      drawn.push(drawing);
      const promise = new Promise<void>((resolve) =>
        setTimeout(() => {
          drawing.done = true;
          resolve();
        }, 0),
      );
      return { promise, cancel: () => {} };
    },
  });
  const doc = { numPages: 2, getPage: async (n: number) => page(n) };
  pdf.open = () => ({ promise: Promise.resolve(doc), destroy: async () => {} });
  return drawn;
}

/** A window where the page column is `probe` pixels wide before the pages show and `box` after. */
function layout(probe: number, box: number) {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(new Uint8Array([37, 80, 68, 70]), { status: 200 })));
  class Quiet {
    observe() {}
    disconnect() {}
  }
  vi.stubGlobal("IntersectionObserver", Quiet);
  vi.stubGlobal("ResizeObserver", Quiet);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const width = this.hasAttribute("data-pdf-probe") ? probe : box;
    return { left: 0, top: 0, width, height: width * (792 / 612), right: width, bottom: width * (792 / 612) } as DOMRect;
  });
}

// Whether the first page's drawing was finished when the pages first showed.
function watchFirstShowing(drawn: ReturnType<typeof twoPages>) {
  const seen: { drawn: boolean | null } = { drawn: null };
  const observer = new MutationObserver(() => {
    if (seen.drawn === null && document.querySelector("[data-pdf-pages]")) {
      seen.drawn = drawn.some((d) => d.page === 1 && d.done);
    }
  });
  observer.observe(document.body, { subtree: true, childList: true });
  return { seen, stop: () => observer.disconnect() };
}

describe("PDF viewer: the first page", () => {
  it("is drawn before the pages show, and its box shows that drawing without drawing again", async () => {
    const drawn = twoPages();
    layout(768, 768);
    const watch = watchFirstShowing(drawn);
    render(<PdfViewer attachmentId="f1" pageTarget={null} layer={() => null} />);
    await waitFor(() => expect(document.querySelector("#pdf-page-2 canvas")).not.toBeNull());
    watch.stop();
    expect(watch.seen.drawn).toBe(true);
    expect(drawn.map(({ page, width }) => ({ page, width }))).toEqual([
      { page: 1, width: 768 },
      { page: 2, width: 768 },
    ]);
    expect(document.querySelector("#pdf-page-1 canvas")).toBe(drawn[0].canvas);
  });

  it("is drawn again at its box's width when the box came out another width than measured", async () => {
    const drawn = twoPages();
    layout(768, 700);
    render(<PdfViewer attachmentId="f1" pageTarget={null} layer={() => null} />);
    await waitFor(() => expect(document.querySelector("#pdf-page-2 canvas")).not.toBeNull());
    expect(drawn.map(({ page, width }) => ({ page, width }))).toEqual([
      { page: 1, width: 768 },
      { page: 1, width: 700 },
      { page: 2, width: 700 },
    ]);
    expect(document.querySelectorAll("#pdf-page-1 canvas")).toHaveLength(1);
    expect(document.querySelector("#pdf-page-1 canvas")).toBe(drawn[1].canvas);
    // The guess's drawing lets go of its pixels.
    expect(drawn[0].canvas.width).toBe(0);
  });
});

describe("PDF viewer", () => {
  it("a file that cannot be read shows why, and trying again reads it anew", async () => {
    const fetcher = vi.fn(async () => new Response(null, { status: 404 }));
    vi.stubGlobal("fetch", fetcher);
    render(<PdfViewer attachmentId="f 1" pageTarget={null} layer={() => null} />);
    expect(screen.getByText("Cargando…")).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    expect(document.querySelector("[data-pdf-error]")).toHaveTextContent("No se pudo mostrar este archivo. (HTTP 404)");
    expect(fetcher).toHaveBeenCalledWith("vault://localhost/f%201", expect.anything());
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await waitFor(() => expect(fetcher).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
  });

  it("the page keeps the timing marks of the latest opening only", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 404 })));
    const { unmount } = render(<PdfViewer attachmentId="f1" pageTarget={null} layer={() => null} />);
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    for (let attempt = 2; attempt <= 3; attempt++) {
      fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
      await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    }
    unmount();
    render(<PdfViewer attachmentId="f2" pageTarget={null} layer={() => null} />);
    await waitFor(() => expect(document.querySelector("[data-pdf-error]")).not.toBeNull());
    expect(performance.getEntriesByName("pdf:start")).toHaveLength(1);
  });
});
