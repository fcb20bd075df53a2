// pdf.js, loaded on first use, with one long-lived worker and its resources from the
// interface's own assets. The page reads PDF bytes itself (from the vault) and hands them over:
// pdf.js makes no request for the document.

import workerSrc from "pdfjs-dist/build/pdf.worker.min.mjs?url";

type PdfJs = typeof import("pdfjs-dist");
export type PdfDocument = import("pdfjs-dist").PDFDocumentProxy;
export type PdfLoadingTask = import("pdfjs-dist").PDFDocumentLoadingTask;

let library: Promise<PdfJs> | null = null;
let worker: import("pdfjs-dist").PDFWorker | null = null;

function loadLibrary(): Promise<PdfJs> {
  if (library === null) {
    const pending = import("pdfjs-dist");
    library = pending;
    pending.catch(() => {
      if (library === pending) library = null;
    });
  }
  return library;
}

// Absolute addresses of the own origin, with the trailing slash pdf.js expects.
const own = (path: string) => new URL(path, document.baseURI).href;

function sharedWorker(pdfjs: PdfJs) {
  if (worker === null || worker.destroyed) {
    // A module worker from the own origin, kept for every later document.
    worker = pdfjs.PDFWorker.create({ port: new Worker(own(workerSrc), { type: "module" }) });
  }
  return worker;
}

/**
 * Loads pdf.js and starts its worker ahead of the first document, so that opening a PDF does
 * not wait for them. Does nothing where the page cannot run workers.
 */
export function preparePdf(): void {
  if (typeof Worker === "undefined") return;
  loadLibrary().then(sharedWorker, () => {
    // opening a document tries again and reports the failure
  });
}

/** Starts loading a PDF from its bytes; the caller owns the task and destroys it when done. */
export async function openPdf(data: Uint8Array): Promise<PdfLoadingTask> {
  const pdfjs = await loadLibrary();
  return pdfjs.getDocument({
    data,
    worker: sharedWorker(pdfjs),
    cMapUrl: own("/pdfjs/cmaps/"),
    cMapPacked: true,
    standardFontDataUrl: own("/pdfjs/standard_fonts/"),
    wasmUrl: own("/pdfjs/wasm/"),
    iccUrl: own("/pdfjs/iccs/"),
    // The worker reads those resources itself; the page may fetch from no origin but the vault.
    useWorkerFetch: true,
    // No scripting, no forms rendered from XFA: a document is shown, never run.
    enableXfa: false,
    isOffscreenCanvasSupported: false,
  });
}

/** True for the rejection of a render that was cancelled on purpose. */
export function isCancelledRender(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "RenderingCancelledException";
}

/**
 * Lays a page's text over its drawing in `container`, invisible but there for a screen reader
 * and for selection, at `cssScale` CSS pixels per PDF point. Answers a cancel function.
 */
export async function drawTextLayer(
  page: import("pdfjs-dist").PDFPageProxy,
  container: HTMLElement,
  cssScale: number,
): Promise<() => void> {
  const pdfjs = await loadLibrary();
  const viewport = page.getViewport({ scale: cssScale });
  container.style.setProperty("--scale-factor", String(cssScale));
  container.style.setProperty("--total-scale-factor", String(cssScale));
  const layer = new pdfjs.TextLayer({ textContentSource: page.streamTextContent(), container, viewport });
  await layer.render();
  return () => layer.cancel();
}
