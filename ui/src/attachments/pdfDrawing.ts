// Drawing one page of a PDF into a canvas, and what the viewer and its pages share about it:
// the sizes, the drawing made before a page's box shows, the timing marks of an opening.

import { canvasSize, pageScale, renderTimeoutMs } from "./model";

export interface PageSize {
  width: number;
  height: number;
}

/** A page's drawing made before its box was shown, at the width the box was expected to have. */
export interface EarlyDrawing {
  canvas: HTMLCanvasElement;
  width: number;
}

// Timing marks of a PDF's opening, for the end-to-end speed figures. The page keeps every mark
// until it is cleared, so an opening first clears those of the opening before it.
const marks = ["pdf:start", "pdf:bytes", "pdf:opened", "pdf:sizes", "pdf:mounted", "pdf:job1", "pdf:render1", "pdf:page1"];
export const mark = (name: string) => performance.mark?.(name);
export const startMarks = () => {
  for (const name of marks) performance.clearMarks?.(name);
  mark("pdf:start");
};

export const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The classes of a page's box that decide its width, shared with the probe that measures it
// before any box is shown.
export const pageBoxWidth = "mx-auto w-full max-w-3xl";

export interface Drawing {
  done: Promise<HTMLCanvasElement>;
  cancel: () => void;
  /** True once the drawing was cancelled for taking too long. */
  timedOut: () => boolean;
}

/** Draws a page into a new canvas for a box `width` CSS pixels wide. */
export function drawPage(page: import("pdfjs-dist").PDFPageProxy, size: PageSize, width: number): Drawing {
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

/** The element whose content scrolls vertically around a node, or null for the view itself. */
export function scrollingAncestor(node: HTMLElement): HTMLElement | null {
  for (let el = node.parentElement; el !== null; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === "auto" || overflow === "scroll") return el;
  }
  return null;
}
