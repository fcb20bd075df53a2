// A PDF from the vault in the attachment viewer: a loading line while it opens, the failure
// with a retry, or its pages one under another, each with what lies over it.

import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { PdfPage } from "./PdfPage";
import { pageBoxWidth } from "./pdfDrawing";
import { usePdfDocument } from "./usePdfDocument";

export interface PdfViewerProps {
  attachmentId: string;
  /** The page to scroll to; a fraction is added so that the same page again scrolls again. */
  pageTarget: number | null;
  /** What lies over each page (its region layer). */
  layer: (page: number) => ReactNode;
}

/** A PDF from the vault, drawn page by page as pages come near the view. */
export function PdfViewer({ attachmentId, pageTarget, layer }: PdfViewerProps) {
  const { t } = useTranslation();
  const { state, probe, retry } = usePdfDocument(attachmentId, pageTarget);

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
        <Button variant="secondary" data-action="pdf-retry" onClick={retry}>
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
