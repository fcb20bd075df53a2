import type { ArchiveInput, EntityDetails, PersonDetails } from "../api";
import type { ArchiveKind, DetailsValue } from "./types";

/**
 * What the archive forms send: the name as typed, the reference as typed (empty when empty),
 * and the details of the kind only, unchanged: untouched keys stay absent or null, a key
 * typed into and emptied goes as the empty text. Trimming is the backend's.
 */
export function archiveInput(kind: ArchiveKind, name: string, reference: string, details: DetailsValue): ArchiveInput {
  return {
    kind,
    display_name: name,
    reference,
    person: kind === "person" ? (details as unknown as PersonDetails) : null,
    entity: kind === "entity" ? (details as unknown as EntityDetails) : null,
  };
}
