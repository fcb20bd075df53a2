// Opening a PDF of the vault for the viewer: its bytes, the document, every page's size, and the
// first page drawn ahead while the loading line still shows; with the timing marks of the
// opening. Another attachment, a retry or leaving the view stops the opening and frees the
// document.

import { useEffect, useRef, useState } from "react";
import { vaultUrl } from "../api";
import { useLoad } from "../kit";
import { drawPage, mark, reasonOf, startMarks, type Drawing, type EarlyDrawing, type PageSize } from "./pdfDrawing";
import { openPdf, type PdfDocument, type PdfLoadingTask } from "./pdfjs";
import { fetchVaultBytes, renderQueue, type RenderQueue } from "./vaultBytes";

export type PdfLoadState =
  | { status: "loading" }
  | { status: "failed"; reason: string }
  | { status: "ready"; doc: PdfDocument; sizes: PageSize[]; queue: RenderQueue; first: EarlyDrawing | null };

type Ready = Extract<PdfLoadState, { status: "ready" }>;

const stopIfAborted = (signal: AbortSignal) => {
  if (signal.aborted) throw signal.reason;
};

/**
 * Opens the PDF at the attachment. `probeWidth` tells, once the sizes are known, how wide a
 * page's box will be (0 when it cannot tell). The document lives until `signal` is aborted.
 */
async function openDocument(attachmentId: string, probeWidth: () => number, signal: AbortSignal): Promise<Ready> {
  let task: PdfLoadingTask | null = null;
  let early: Drawing | null = null;
  signal.addEventListener(
    "abort",
    () => {
      early?.cancel();
      if (task) void task.destroy();
    },
    { once: true },
  );
  startMarks();
  const bytes = await fetchVaultBytes(vaultUrl(attachmentId), signal);
  stopIfAborted(signal);
  mark("pdf:bytes");
  const opened = await openPdf(bytes);
  if (signal.aborted) void opened.destroy();
  stopIfAborted(signal);
  task = opened;
  const doc = await task.promise;
  mark("pdf:opened");
  // Every page's size at scale 1 before any page shows, so boxes keep their place.
  const sizes = await Promise.all(
    Array.from({ length: doc.numPages }, async (_, i) => {
      const page = await doc.getPage(i + 1);
      const viewport = page.getViewport({ scale: 1 });
      return { width: viewport.width, height: viewport.height };
    }),
  );
  mark("pdf:sizes");
  stopIfAborted(signal);
  // The first page is drawn while the loading line still shows, so that the view appears
  // with it in place: one layout and paint of the pages, not one for the empty boxes and
  // another for the drawing. Its box then adopts the drawing when it has the width guessed;
  // a drawing that fails is made again, and reported, by the page itself.
  let first: EarlyDrawing | null = null;
  const width = Math.round(probeWidth());
  if (width > 0 && sizes.length > 0) {
    try {
      const page = await doc.getPage(1);
      stopIfAborted(signal);
      mark("pdf:render1");
      early = drawPage(page, sizes[0], width);
      first = { canvas: await early.done, width };
    } catch {
      first = null;
    }
    early = null;
  }
  stopIfAborted(signal);
  return { status: "ready", doc, sizes, queue: renderQueue(), first };
}

/**
 * The state of the PDF shown, the probe to place while it loads (as wide as a page's box will
 * be), and `retry` after a failure. Scrolls to `pageTarget` once the pages show.
 */
export function usePdfDocument(attachmentId: string, pageTarget: number | null) {
  const [state, setState] = useState<PdfLoadState>({ status: "loading" });
  const [attempt, setAttempt] = useState(0);
  const probe = useRef<HTMLDivElement>(null);

  useLoad(
    (signal) => {
      setState({ status: "loading" });
      return openDocument(attachmentId, () => probe.current?.getBoundingClientRect().width ?? 0, signal);
    },
    setState,
    (error) => setState({ status: "failed", reason: reasonOf(error) }),
    [attachmentId, attempt],
  );

  const ready = state.status === "ready";
  useEffect(() => {
    if (ready) mark("pdf:mounted");
  }, [ready]);
  useEffect(() => {
    if (!ready || pageTarget === null) return;
    document.getElementById(`pdf-page-${Math.floor(pageTarget)}`)?.scrollIntoView({ behavior: "smooth", block: "start" });
  }, [ready, pageTarget]);

  return { state, probe, retry: () => setAttempt((n) => n + 1) };
}
