// One page of the PDF viewer: its label, a box of the page's proportions that holds the drawing
// (a grey stand-in until it is drawn, an error line when it fails), and what lies over it.

import type { ReactNode } from "react";
import { pageBoxWidth } from "./pdfDrawing";
import { usePdfPage, type PdfPageInputs } from "./usePdfPage";

export interface PdfPageProps extends PdfPageInputs {
  label: string;
  errorLabel: string;
  /** What lies over the page; shown while the page is near the view. */
  children?: ReactNode;
}

/** A page, drawn while it is near the view. */
export function PdfPage({ doc, queue, early, number, size, label, errorLabel, children }: PdfPageProps) {
  const { box, holder, near, drawn, error } = usePdfPage({ doc, queue, early, number, size });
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
