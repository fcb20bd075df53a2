// What one opinion view does: saves the cluster to a case (asking where when no archive is
// open), attaches its PDF, saves quotes (saving the cluster first), copies its citation, and
// says how each went.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { said } from "../kit";
import { opinionCitation } from "./citation";
import { hitPdf, type OpinionHit } from "./hits";
import { targetPlace, type Place } from "./place";
import type { ResearchSaveTarget } from "./ResearchTab";
import { useViewStatus } from "./useViewStatus";

interface SavedItem {
  id: string;
}

export function useOpinionView(hit: OpinionHit, target: ResearchSaveTarget | undefined) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const [saved, setSaved] = useState<{ item: SavedItem; label: string } | null>(null);
  const { status, setStatus, busy, setBusy, attachPdf } = useViewStatus(target);
  const [asking, setAsking] = useState<((place: Place | null) => void) | null>(null);
  const pdf = hitPdf(hit);

  const save = async (place: Place): Promise<{ item: SavedItem; label: string }> => {
    setBusy(true);
    setStatus({ kind: "info", text: t("research.saving") });
    try {
      const item = await researchApi.saveOpinion(place.archiveId, place.caseId, hit);
      const done = { item, label: place.label };
      setSaved(done);
      setStatus({ kind: "success", text: t("research.savedTo", { target: place.label }) });
      target?.onSaved();
      return done;
    } catch (error) {
      setStatus({ kind: "error", text: errorText(error) });
      throw error;
    } finally {
      setBusy(false);
    }
  };

  const attach = async (place: Place) => {
    if (pdf) await attachPdf(place, pdf, hit.case_name);
  };

  const askPlace = () => new Promise<Place | null>((resolve) => setAsking(() => resolve));

  const quote = async (passage: string, note: string, opinionId: string) => {
    let where = saved;
    if (!where) {
      const place = target ? targetPlace(target, target.defaultCaseId, t) : await askPlace();
      // The quote dialog shows a rejection that is text as it is.
      if (!place) throw said("research.quoteNeedsCase");
      try {
        where = await save(place);
      } catch {
        throw said("errors.unknown");
      }
    }
    await researchApi.addQuote(where.item.id, opinionId, passage, note);
    setStatus({ kind: "success", text: t("research.quoteSaved", { target: where.label }) });
    target?.onSaved();
  };

  const copyCitation = () => {
    const citation = opinionCitation(hit);
    void navigator.clipboard
      ?.writeText(citation)
      .then(() => setStatus({ kind: "success", text: t("research.citationCopied", { citation }) }))
      .catch(() => undefined);
  };

  /** The place picked in the case picker, or null when it was cancelled. */
  const answerPlace = (place: Place | null) => {
    asking?.(place);
    setAsking(null);
  };

  return { pdf, saved, status, busy, asking: asking !== null, answerPlace, save, attach, quote, copyCitation };
}
