// What one page of the PDF viewer holds: whether it is near the view and how wide its box is
// (from its observers), and its drawing, made in the render queue while it is near and dropped
// when it leaves, with the text layer over it.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { adoptWidth, lookAheadMargin, lookAheadPx } from "./model";
import { drawPage, mark, reasonOf, scrollingAncestor, type Drawing, type EarlyDrawing, type PageSize } from "./pdfDrawing";
import { drawTextLayer, isCancelledRender, type PdfDocument } from "./pdfjs";
import type { RenderQueue } from "./vaultBytes";

export interface PdfPageInputs {
  doc: PdfDocument;
  queue: RenderQueue;
  /** The page's drawing made before the box was shown, if any. */
  early: EarlyDrawing | null;
  number: number;
  size: PageSize;
}

// Pages far from the view keep only their box: no drawing layer, no animation, no canvas.
export function usePdfPage({ doc, queue, early, number, size }: PdfPageInputs) {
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
  return { box, holder, near, drawn, error };
}
