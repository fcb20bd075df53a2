// Where a piece of research is saved: an archive, one of its cases or its general part, and
// the words that name it.

import type { TFunction } from "i18next";
import { saveTargetLabel } from "../archives";
import type { ResearchSaveTarget } from "./ResearchTab";

/** Where one save goes. */
export interface Place {
  archiveId: string;
  caseId: string | null;
  label: string;
}

/** The place of a case of the target's archive (null: its general part). */
export function targetPlace(target: ResearchSaveTarget, caseId: string | null, t: TFunction): Place {
  return { archiveId: target.archiveId, caseId, label: saveTargetLabel(target, caseId, t) };
}
