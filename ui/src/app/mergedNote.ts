// The notes that say what a sync combined: per computer, how many of its changes (a note that
// the next pass replaces), and each client it deleted that held work done here (sessions with
// their billed time, notes, documents), which that deletion now hides. That is work the lawyer
// may have to do again or bill otherwise, so its note is a warning of its own that stays until
// the lawyer dismisses it.

import type { DeletedClientWork, KeptLostWork, MergedBatch } from "../api";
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

/** How many changes each computer sent. */
export function mergedNote(batches: readonly MergedBatch[]): Said {
  return { all: batches.map((batch) => said("sync.merged", { count: batch.changes, device: batch.device })) };
}

/** A client deleted on another computer with work done here, as its warning tells it. */
export interface LostWork {
  /** The same deletion told twice has the same key. */
  key: string;
  /** The client's name, for the dismiss button's name. */
  name: string;
  /** The computer that deleted it and the client's id, by which the backend forgets it. */
  device: string;
  id: string;
  text: Said;
}

/** The warning of `work` deleted on `device`, or none when it held no work. */
function lostWorkNote(device: string, work: DeletedClientWork): LostWork[] {
  const held = heldWork(work);
  if (!held) return [];
  const text = said("sync.deletedWorked", { name: work.name, device, work: held });
  return [{ key: lostWorkKey(device, work.id), name: work.name, device, id: work.id, text }];
}

/** The key of the warning of archive `id` deleted on `device`. */
export function lostWorkKey(device: string, id: string): string {
  return `${device}\u0000${id}`;
}

/** The warnings of work done here that the merged deletions hide, in the order told. */
export function lostWorkNotes(batches: readonly MergedBatch[]): LostWork[] {
  return batches.flatMap((batch) => (batch.deleted_with_work ?? []).flatMap((work) => lostWorkNote(batch.device, work)));
}

/** The warnings this computer keeps until they are dismissed, in the order told. */
export function keptLostWorkNotes(kept: readonly KeptLostWork[]): LostWork[] {
  return kept.flatMap((work) => lostWorkNote(work.device, work));
}

/** `kept` with the warnings of `told` not already among them added after. */
export function keepLostWork(kept: readonly LostWork[], told: readonly LostWork[]): readonly LostWork[] {
  const known = new Set(kept.map((note) => note.key));
  const added: LostWork[] = [];
  for (const note of told) {
    if (known.has(note.key)) continue;
    known.add(note.key);
    added.push(note);
  }
  return added.length === 0 ? kept : [...kept, ...added];
}
