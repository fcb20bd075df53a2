import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { vaultUrl } from "../api";
import { Button } from "../kit";
import {
  adoptWidth,
  canvasSize,
  lookAheadMargin,
  lookAheadPx,
  pageScale,
  renderTimeoutMs,
} from "./model";
import { drawTextLayer, isCancelledRender, openPdf, type PdfDocument, type PdfLoadingTask } from "./pdfjs";
import { fetchVaultBytes, renderQueue, type RenderQueue } from "./vaultBytes";

interface PageSize {
  width: number;
  height: number;
}

/** A page's drawing made before its box was shown, at the width the box was expected to have. */
interface EarlyDrawing {
  canvas: HTMLCanvasElement;
  width: number;
}

type LoadState =
  | { status: "loading" }
  | { status: "failed"; reason: string }
  | { status: "ready"; doc: PdfDocument; sizes: PageSize[]; queue: RenderQueue; first: EarlyDrawing | null };

export interface PdfViewerProps {
  attachmentId: string;
  /** The page to scroll to; a fraction is added so that the same page again scrolls again. */
  pageTarget: number | null;
  /** What lies over each page (its region layer). */
  layer: (page: number) => ReactNode;
}

// Timing marks of a PDF's opening, for the end-to-end speed figures. The page keeps every mark
// until it is cleared, so an opening first clears those of the opening before it.
const marks = ["pdf:start", "pdf:bytes", "pdf:opened", "pdf:sizes", "pdf:mounted", "pdf:job1", "pdf:render1", "pdf:page1"];
const mark = (name: string) => performance.mark?.(name);
const startMarks = () => {
  for (const name of marks) performance.clearMarks?.(name);
  mark("pdf:start");
};

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The classes of a page's box that decide its width, shared with the probe that measures it
// before any box is shown.
const pageBoxWidth = "mx-auto w-full max-w-3xl";

interface Drawing {
  done: Promise<HTMLCanvasElement>;
  cancel: () => void;
  /** True once the drawing was cancelled for taking too long. */
  timedOut: () => boolean;
}

/** Draws a page into a new canvas for a box `width` CSS pixels wide. */
function drawPage(page: import("pdfjs-dist").PDFPageProxy, size: PageSize, width: number): Drawing {
  const scale = pageScale(size.width, size.height, width, window.devicePixelRatio || 1);
  const viewport = page.getViewport({ scale });
  const canvas = document.createElement("canvas");
  const pixels = canvasSize(size.width, size.height, scale);
  canvas.width = pixels.width;
  canvas.height = pixels.height;
  canvas.className = "block h-full w-full";
  const render = page.render({ canvas, viewport });
  let late = false;
  const timer = setTimeout(() => {
    late = true;
    render.cancel();
  }, renderTimeoutMs);
  const done = render.promise.then(
    () => {
      clearTimeout(timer);
      return canvas;
    },
    (failure: unknown) => {
      clearTimeout(timer);
      canvas.width = 0;
      canvas.height = 0;
      throw failure;
    },
  );
  return { done, cancel: () => render.cancel(), timedOut: () => late };
}

/** A PDF from the vault, drawn page by page as pages come near the view. */
export function PdfViewer({ attachmentId, pageTarget, layer }: PdfViewerProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<LoadState>({ status: "loading" });
  const [attempt, setAttempt] = useState(0);
  // Shown while loading, as wide as a page's box will be.
  const probe = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current = true;
    let task: PdfLoadingTask | null = null;
    let early: Drawing | null = null;
    const abort = new AbortController();
    setState({ status: "loading" });
    (async () => {
      startMarks();
      const bytes = await fetchVaultBytes(vaultUrl(attachmentId), abort.signal);
      if (!current) return;
      mark("pdf:bytes");
      task = await openPdf(bytes);
      if (!current) {
        void task.destroy();
        return;
      }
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
      if (!current) return;
      // The first page is drawn while the loading line still shows, so that the view appears
      // with it in place: one layout and paint of the pages, not one for the empty boxes and
      // another for the drawing. Its box then adopts the drawing when it has the width guessed;
      // a drawing that fails is made again, and reported, by the page itself.
      let first: EarlyDrawing | null = null;
      const width = Math.round(probe.current?.getBoundingClientRect().width ?? 0);
      if (width > 0 && sizes.length > 0) {
        try {
          const page = await doc.getPage(1);
          if (!current) return;
          mark("pdf:render1");
          early = drawPage(page, sizes[0], width);
          first = { canvas: await early.done, width };
        } catch {
          first = null;
        }
        early = null;
      }
      if (current) setState({ status: "ready", doc, sizes, queue: renderQueue(), first });
    })().catch((error: unknown) => {
      if (current) setState({ status: "failed", reason: reasonOf(error) });
    });
    return () => {
      current = false;
      abort.abort();
      early?.cancel();
      if (task) void task.destroy();
    };
  }, [attachmentId, attempt]);

  const ready = state.status === "ready";
  useEffect(() => {
    if (ready) mark("pdf:mounted");
  }, [ready]);
  useEffect(() => {
    if (!ready || pageTarget === null) return;
    document.getElementById(`pdf-page-${Math.floor(pageTarget)}`)?.scrollIntoView({ behavior: "smooth", block: "start" });
  }, [ready, pageTarget]);

  if (state.status === "loading") {
    return (
      <div>
        <div ref={probe} className={pageBoxWidth} data-pdf-probe="" />
        <p className="py-10 text-center text-slate-500">{t("common.loading")}</p>
      </div>
    );
  }
  if (state.status === "failed") {
    return (
      <div className="space-y-3 py-10 text-center text-slate-600" data-pdf-error="">
        <p>
          {t("attachments.cannotPreview")} ({state.reason})
        </p>
        <Button variant="secondary" data-action="pdf-retry" onClick={() => setAttempt((n) => n + 1)}>
          {t("common.retry")}
        </Button>
      </div>
    );
  }
  const total = state.sizes.length;
  return (
    <div className="space-y-6" data-pdf-pages={total}>
      {state.sizes.map((size, i) => (
        <PdfPage
          key={i}
          doc={state.doc}
          queue={state.queue}
          early={i === 0 ? state.first : null}
          number={i + 1}
          size={size}
          label={t("attachments.page", { n: i + 1, total })}
          errorLabel={t("attachments.pageError")}
        >
          {layer(i + 1)}
        </PdfPage>
      ))}
    </div>
  );
}

// The element whose content scrolls vertically around a node, or null for the view itself.
function scrollingAncestor(node: HTMLElement): HTMLElement | null {
  for (let el = node.parentElement; el !== null; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === "auto" || overflow === "scroll") return el;
  }
  return null;
}

interface PdfPageProps {
  doc: PdfDocument;
  queue: RenderQueue;
  /** The page's drawing made before the box was shown, if any. */
  early: EarlyDrawing | null;
  number: number;
  size: PageSize;
  label: string;
  errorLabel: string;
  /** What lies over the page; shown while the page is near the view. */
  children?: ReactNode;
}

// Pages far from the view keep only their box: no drawing layer, no animation, no canvas.
function PdfPage({ doc, queue, early, number, size, label, errorLabel, children }: PdfPageProps) {
  const box = useRef<HTMLDivElement>(null);
  const holder = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [width, setWidth] = useState(0);
  const [drawn, setDrawn] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The early drawing is used once, by the first drawing job that has its width.
  const unused = useRef(early);

  // The observers below first answer a frame or more after the page appears (later on a busy
  // machine): a page already in view is measured at once, so that the first page starts drawing
  // before the viewer is first painted. The observers correct this guess when they answer.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    if (rect.width <= 0) return;
    setWidth((adopted) => adoptWidth(adopted, rect.width));
    if (rect.bottom > -lookAheadPx && rect.top < window.innerHeight + lookAheadPx) setNear(true);
  }, []);

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const seen = new IntersectionObserver((entries) => setNear(entries.some((e) => e.isIntersecting)), {
      root: scrollingAncestor(element),
      rootMargin: lookAheadMargin,
    });
    seen.observe(element);
    const sized = new ResizeObserver((entries) => {
      const measured = entries[entries.length - 1]?.contentRect.width ?? 0;
      setWidth((adopted) => adoptWidth(adopted, measured));
    });
    sized.observe(element);
    return () => {
      seen.disconnect();
      sized.disconnect();
    };
  }, []);

  useEffect(() => {
    const target = holder.current;
    const dropCanvas = () => {
      if (!target) return;
      for (const canvas of target.querySelectorAll("canvas")) {
        canvas.width = 0;
        canvas.height = 0;
      }
      target.replaceChildren();
    };
    if (!near || width <= 0 || !target) {
      dropCanvas();
      setDrawn(false);
      return;
    }
    let current = true;
    let task: Drawing | null = null;
    let drawing: Drawing | null = null;
    const ready = unused.current;
    unused.current = null;
    if (ready !== null && ready.width !== width) {
      ready.canvas.width = 0;
      ready.canvas.height = 0;
    }
    queue
      .run(async () => {
        if (!current) return;
        if (number === 1) mark("pdf:job1");
        const page = await doc.getPage(number);
        if (!current) return;
        let canvas: HTMLCanvasElement;
        if (ready !== null && ready.width === width) {
          canvas = ready.canvas;
        } else {
          if (number === 1) mark("pdf:render1");
          task = drawing = drawPage(page, size, width);
          try {
            canvas = await task.done;
          } finally {
            task = null;
          }
        }
        if (!current) return;
        dropCanvas();
        target.appendChild(canvas);
        if (number === 1) mark("pdf:page1");
        setError(null);
        setDrawn(true);
        // The page's text over the drawing, for a screen reader and for selection. A page
        // without text, or text that fails, leaves the drawing as it is.
        const text = document.createElement("div");
        text.className = "textLayer";
        target.appendChild(text);
        try {
          const cancel = await drawTextLayer(page, text, width / size.width);
          if (!current) cancel();
        } catch (failure) {
          if (current) console.warn(`PDF page ${number}: no text layer`, failure);
        }
      })
      .catch((failure: unknown) => {
        if (!current) return;
        const timedOut = drawing?.timedOut() ?? false;
        if (isCancelledRender(failure) && !timedOut) return;
        const reason = timedOut ? "timeout" : reasonOf(failure);
        console.error(`PDF page ${number}`, failure);
        setError(reason);
      });
    return () => {
      current = false;
      task?.cancel();
    };
  }, [near, width, doc, queue, number, size]);

  useEffect(
    () => () => {
      holder.current?.replaceChildren();
    },
    [],
  );

  return (
    <div
      id={`pdf-page-${number}`}
      role="group"
      aria-labelledby={`pdf-page-${number}-label`}
      data-page-drawn={drawn ? "1" : "0"}
      className="scroll-mt-24"
    >
      <p id={`pdf-page-${number}-label`} className="mb-1 text-center text-xs text-slate-600">
        {label}
      </p>
      <div
        ref={box}
        className={`relative ${pageBoxWidth} bg-white shadow ring-1 ring-slate-200`}
        data-pdf-page-box=""
        style={{ aspectRatio: `${size.width} / ${size.height}` }}
      >
        {!drawn && error === null ? (
          <div className={`absolute inset-0 bg-slate-200 ${near ? "animate-pulse" : ""}`} />
        ) : null}
        <div ref={holder} className="absolute inset-0" />
        {error !== null ? (
          <div
            className="absolute inset-x-4 top-4 z-10 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-800"
            data-page-error={number}
          >
            {errorLabel} ({error})
          </div>
        ) : null}
        {near ? children : null}
      </div>
    </div>
  );
}
