// The folder export of client archives, told as it goes: the backend's progress events (the
// files written of about how many in all) become the count of the export's message.

import { archivesApi, archivesExportProgressEvent, listen, type ExportedArchive } from "../api";
import { said, type Said } from "../kit";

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
    if (typeof payload !== "object" || payload === null) return;
    const { done, total } = payload as Record<string, unknown>;
    if (typeof done !== "number" || typeof total !== "number" || total <= 0) return;
    show(said("clientExport.progress", { done: Math.min(done, total), total }));
  });
  try {
    return await archivesApi.exportArchives(ids, lang);
  } finally {
    stop();
  }
}
