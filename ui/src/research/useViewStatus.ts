// The status line of an opinion or docket view, whether one of its calls runs, and the
// download of a PDF into a case that both views offer.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { useErrorText } from "../errors/useErrorText";
import type { Place } from "./place";
import type { ResearchSaveTarget } from "./ResearchTab";

export type StatusLine = { kind: "info" | "success" | "error"; text: string } | null;

export function useViewStatus(target: ResearchSaveTarget | undefined) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [status, setStatus] = useState<StatusLine>(null);
  const [busy, setBusy] = useState(false);

  /** Downloads the PDF at `path` into `place` as an attachment named from `title`. */
  const attachPdf = async (place: Place, path: string, title: string) => {
    setBusy(true);
    setStatus({ kind: "info", text: t("research.downloading") });
    try {
      const attachment = await researchApi.attachPdf(place.archiveId, place.caseId, path, title);
      setStatus({ kind: "success", text: t("research.attached", { name: attachment.filename, target: place.label }) });
      target?.onSaved();
    } catch (error) {
      setStatus({ kind: "error", text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  return { status, setStatus, busy, setBusy, attachPdf };
}
