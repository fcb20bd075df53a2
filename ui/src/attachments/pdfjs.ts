// pdf.js, loaded on first use, with one long-lived worker and its resources from the
// interface's own assets. The page reads PDF bytes itself (from the vault) and hands them over:
// pdf.js makes no request for the document.

import workerSrc from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { whenPdfReaderScopesEnd } from "./readerScope";

type PdfJs = typeof import("pdfjs-dist");
export type PdfDocument = import("pdfjs-dist").PDFDocumentProxy;
export type PdfLoadingTask = import("pdfjs-dist").PDFDocumentLoadingTask;

interface Reader {
  worker: import("pdfjs-dist").PDFWorker;
  /** The web worker under it: pdf.js ends only the workers it started itself. */
  port: Worker;
  /** The sample document's drawing, once started: a reader is warmed once. */
  warm: Promise<void> | null;
}

let library: Promise<PdfJs> | null = null;
let reader: Reader | null = null;
// Counts the releases, so that a start that was pending across one makes no new worker.
let generation = 0;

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

function sharedReader(pdfjs: PdfJs): Reader {
  if (reader === null || reader.worker.destroyed) {
    // A module worker from the own origin, kept for every later document.
    const port = new Worker(own(workerSrc), { type: "module" });
    reader = { worker: pdfjs.PDFWorker.create({ port }), port, warm: null };
  }
  return reader;
}

/**
 * Ends the worker and forgets its warm-up; the next document starts a new one. Documents still
 * open in it end with it: only views that are going away hold them.
 */
export function releasePdf(): void {
  generation += 1;
  if (reader === null) return;
  reader.worker.destroy();
  reader.port.terminate();
  reader = null;
}
whenPdfReaderScopesEnd(releasePdf);

// A one-page document with a line of text in a standard font and a stroked box: drawing it
// once takes the worker's parser, its font handling and the page's canvas drawing through their
// first, slowest run, and has the system font that stands in for the standard one found.
function samplePdf(): Uint8Array {
  const content = "BT /F1 24 Tf 72 700 Td (Pendrel) Tj ET\n0 0 1 RG 4 w 72 72 468 500 re S\n";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
  ];
  let text = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += `${String(at).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(text);
}

async function warmUp(pdfjs: PdfJs, worker: Reader["worker"]): Promise<void> {
  const task = pdfjs.getDocument(documentParameters(samplePdf(), worker));
  try {
    const doc = await task.promise;
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: 0.1 });
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvas, viewport }).promise;
    canvas.width = 0;
    canvas.height = 0;
  } finally {
    await task.destroy();
  }
}

/**
 * Loads pdf.js, starts its worker and draws a small sample document once, ahead of the first
 * document, so that opening a PDF waits for none of them. Once per reader: calling it again
 * does nothing until the reader is released. Does nothing where the page cannot run workers.
 */
export function preparePdf(): void {
  if (typeof Worker === "undefined") return;
  const asked = generation;
  loadLibrary().then(
    (pdfjs) => {
      if (asked !== generation) return;
      const current = sharedReader(pdfjs);
      current.warm ??= warmUp(pdfjs, current.worker).catch(() => {
        // opening a document reports what fails
      });
    },
    () => {
      // opening a document tries again and reports the failure
    },
  );
}

function documentParameters(data: Uint8Array, worker: Reader["worker"]) {
  return {
    data,
    worker,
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
  };
}

/** Starts loading a PDF from its bytes; the caller owns the task and destroys it when done. */
export async function openPdf(data: Uint8Array): Promise<PdfLoadingTask> {
  const pdfjs = await loadLibrary();
  return pdfjs.getDocument(documentParameters(data, sharedReader(pdfjs).worker));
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
