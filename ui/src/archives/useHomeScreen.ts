// What the home view holds: the archive list with its search, kind filter and selection, and
// the messages of its bulk actions.

import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, type MigrationInfo, type Profile } from "../api";
import { useOnMerged } from "../frame/merged";
import { isEnglish } from "../i18n/lang";
import { askAfter, type Message, failed, said, useLoad, withUndrawn, type Said } from "../kit";
import { exportArchivesCounted } from "./exportProgress";
import { SEARCH_DELAY_MS } from "./useClientSearch";
import { keepExisting, selectedEntries, type Selection } from "./selection";
import type { ArchiveKind, ArchiveSummary } from "./types";

/** The folder that holds an exported folder: the text before its last separator. */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

export interface HomeScreenProps {
  profile: Profile | null;
  migration: MigrationInfo | null;
  currency: string;
  onNew: () => void;
  onOpen: (archiveId: string) => void;
  /** The update offer, placed first when there is one. */
  banner?: ReactNode;
}

export function useHomeScreen({ migration }: Pick<HomeScreenProps, "migration">) {
  const { i18n } = useTranslation();
  const [query, setQuery] = useState("");
  const [kind, setKind] = useState<ArchiveKind | null>(null);
  const [list, setList] = useState<ArchiveSummary[] | null>(null);
  // Whether the list on display answers a query or a kind filter. Until the answer to a changed
  // filter arrives, the list shown is still the old one: emptying the search box of a search
  // that found nothing must neither hide the box being typed in nor claim there are no archives.
  const [listFiltered, setListFiltered] = useState(false);
  const [listError, setListError] = useState<Said | null>(null);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [deleteShown, setDeleteShown] = useState(false);
  const [reload, setReload] = useState(0);
  // The list is asked for once typing pauses; a change of language does not ask again.
  useLoad(
    (signal) => askAfter(SEARCH_DELAY_MS, signal, () => archivesApi.listArchives(query === "" ? null : query, kind)),
    (answer) => {
      setList(answer);
      setListFiltered(query !== "" || kind !== null);
      setListError(null);
    },
    (error) => setListError(failed(error)),
    [query, kind, reload],
  );
  // What another computer changed is read in place: the search, the filter, an open dialog
  // stay, and the selection keeps the archives that still exist, under their current names.
  useOnMerged(() => {
    setReload((n) => n + 1);
    if (selection === null || selection.size === 0) return;
    archivesApi.listArchives(null, null).then(
      (all) => setSelection((current) => (current === null ? current : keepExisting(current, all))),
      () => undefined,
    );
  });
  // The delete question goes when none of the archives it asks about is left.
  const noneChosen = selection !== null && selection.size === 0;
  useEffect(() => {
    if (noneChosen) setDeleteShown(false);
  }, [noneChosen]);

  const rows = list ?? [];
  const filtered = query !== "" || kind !== null;
  const selecting = selection !== null;
  const chosen = selection !== null ? selectedEntries(rows, selection) : { ids: [], names: [] };
  const updated = migration !== null && migration.from > 0 && migration.from < migration.to;

  const exportSelected = async () => {
    if (chosen.ids.length === 0) return;
    try {
      const answer = await exportArchivesCounted(chosen.ids, isEnglish(i18n.language) ? "en" : "es", (text) =>
        setMessage({ kind: "info", text }),
      );
      if (answer === null || answer.length === 0) {
        setMessage(null);
        return;
      }
      const done =
        answer.length === 1
          ? said("clientExport.done", { path: answer[0].folder })
          : said("clientExport.doneMany", { count: answer.length, path: parentFolder(answer[0].folder) });
      setMessage(withUndrawn(done, answer));
      setSelection(null);
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  return {
    chosen, deleteShown, exportSelected, filtered, kind, list, listError, listFiltered, message,
    query, rows, selecting, selection, setDeleteShown, setKind, setMessage, setQuery,
    setReload, setSelection, updated,
  };
}
