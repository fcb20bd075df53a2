// The note that says what a sync combined: per computer, how many of its changes, and each
// client it deleted that held work done here (sessions with their billed time, notes,
// documents) which that deletion now hides, so that the lawyer can act on it.

import type { DeletedClientWork, MergedBatch } from "../api";
import { formatMinutes } from "../format";
import { said, type Said } from "../kit";

function heldWork(work: DeletedClientWork): Said | null {
  const parts: Said[] = [];
  if (work.sessions > 0) {
    parts.push(said("sync.heldSessions", { count: work.sessions, billed: formatMinutes(work.billed_minutes) }));
  }
  if (work.notes > 0) parts.push(said("sync.heldNotes", { count: work.notes }));
  if (work.documents > 0) parts.push(said("sync.heldDocuments", { count: work.documents }));
  const [first, second, third] = parts;
  if (third) return said("sync.listThree", { first, second, third });
  if (second) return said("sync.listTwo", { first, second });
  return first ?? null;
}

export function mergedNote(batches: MergedBatch[]): Said {
  return {
    all: batches.flatMap((batch) => [
      said("sync.merged", { count: batch.changes, device: batch.device }),
      ...(batch.deleted_with_work ?? []).flatMap((work) => {
        const held = heldWork(work);
        return held ? [said("sync.deletedWorked", { name: work.name, device: batch.device, work: held })] : [];
      }),
    ]),
  };
}
