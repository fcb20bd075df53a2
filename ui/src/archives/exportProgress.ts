// The folder export of client archives, told as it goes: the backend's progress events (the
// files written of about how many in all) become the count of the export's message.

import { archivesApi, archivesExportProgressEvent, listen, type ExportedArchive } from "../api";
import { said, type Said } from "../kit";

/** How far a folder export of client archives is: files written of about how many in all. */
export interface ExportProgress {
  done: number;
  total: number;
}

/** The count a progress event carries, never past its total; null for a payload that has none. */
export function exportProgressOf(payload: unknown): ExportProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { done, total } = payload as Record<string, unknown>;
  if (typeof done !== "number" || typeof total !== "number" || total <= 0) return null;
  return { done: Math.min(done, total), total };
}

/**
 * Exports the archives `ids` into a folder the lawyer picks (null when the picker was
 * cancelled), telling `show` what to say meanwhile: that the folder is being prepared, then how
 * many of its files are written.
 */
export async function exportArchivesCounted(
  ids: string[],
  lang: string,
  show: (text: Said) => void,
): Promise<ExportedArchive[] | null> {
  show(said("clientExport.working"));
  const stop = listen<unknown>(archivesExportProgressEvent, (payload) => {
    const progress = exportProgressOf(payload);
    if (progress) show(said("clientExport.progress", { ...progress }));
  });
  try {
    return await archivesApi.exportArchives(ids, lang);
  } finally {
    stop();
  }
}
