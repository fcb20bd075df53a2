// What the attachments tab holds: the files of the archive within the case filter, the search
// (names here, note texts at the backend) with its filters and sort, the file opened (kept while
// the client is open), the banner, and the actions on files (attach, move, copy, delete).

import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { attachmentsApi, caseIdOfFilter, type Attachment, type CaseFilter } from "../api";
import { caseFilterLabel, moveOrCopyItem, type CaseName, type MoveCopyTarget } from "../archives";
import { useKeptState } from "../frame/keptDrafts";
import { askAfter, type Message, failed, said, useLoad } from "../kit";
import type { ListPeriod } from "../lists";
import { preparePdf } from "./pdfjs";
import { usePdfReaderScope } from "./readerScope";
import {
  activeFilterCount,
  filterAttachments,
  sortAttachments,
  type AttachmentSort,
  type FileGroup,
} from "./model";
import { useAttachFiles } from "./useAttachFiles";

/** How long the search text must rest before the backend search is asked. */
export const searchDelayMs = 250;

export interface AttachmentsTabInputs {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  refreshKey: number;
  /** Counts the presses on the tab while shown: each starts afresh at the list. */
  visit?: number;
  onChanged: () => void;
}

/** The filters of the list as the toolbar sets them. */
export interface FilterChoices {
  groups: ReadonlySet<FileGroup>;
  withNotes: boolean;
  period: ListPeriod;
  toggleGroup: (group: FileGroup) => void;
  toggleWithNotes: () => void;
  setPeriod: (period: ListPeriod) => void;
}

export function useAttachmentsTab({ archiveId, caseFilter, cases, refreshKey, visit = 0, onChanged }: AttachmentsTabInputs) {
  const { t, i18n } = useTranslation();
  const { attach, dialog } = useAttachFiles();

  const [list, setList] = useState<Attachment[]>([]);
  // The file open stays open while another tab is visited (its notes being typed with it); a
  // press on this tab while shown, or the way back, returns to the list.
  const [opened, keepOpened, forgetOpened] = useKeptState<Attachment | null>(`attachments:opened:${visit}`, null);
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<ReadonlySet<string> | null>(null);
  const [groups, setGroups] = useState<ReadonlySet<FileGroup>>(new Set());
  const [withNotes, setWithNotes] = useState(false);
  const [period, setPeriod] = useState<ListPeriod>("any");
  const [sort, setSort] = useState<AttachmentSort>("recent");
  const [listed, setListed] = useState(false);

  // Any change of scope, or files added from outside, loads the list again.
  const reload = useLoad(
    () => attachmentsApi.list(archiveId, caseFilter),
    (answer) => {
      setList(answer);
      setListed(true);
    },
    (error) => {
      setMessage({ kind: "error", text: failed(error) });
      setListed(true);
    },
    [archiveId, caseFilter, refreshKey],
  );
  // Files added from outside (dropped on the window) bring their own banner: this one goes.
  useEffect(() => {
    if (refreshKey > 0) setMessage(null);
  }, [refreshKey]);

  // The PDF reader is started and warmed once the list is first shown, so that the first PDF
  // opened (one listed, or one attached a moment later) waits for neither; not earlier, so that
  // loading it does not hold the list back. It stays while the client is open.
  usePdfReaderScope();
  useEffect(() => {
    if (listed) preparePdf();
  }, [listed]);

  // The backend search also finds files by the text of their notes; a failed search leaves the
  // name matches.
  useLoad(
    (signal) => {
      if (query.trim() === "") {
        setHits(null);
        return null;
      }
      return askAfter(searchDelayMs, signal, () => attachmentsApi.search(archiveId, caseFilter, query));
    },
    (ids) => setHits(new Set(ids)),
    null,
    [query, archiveId, caseFilter, list],
  );

  const shown = useMemo(
    () => sortAttachments(filterAttachments(list, { query, hits, groups, withNotes, period }), sort, i18n.language),
    [list, query, hits, groups, withNotes, period, sort, i18n.language],
  );
  const active = activeFilterCount({ groups, withNotes, period });

  const clearFilters = () => {
    setQuery("");
    setGroups(new Set());
    setWithNotes(false);
    setPeriod("any");
  };

  const filters: FilterChoices = {
    groups,
    withNotes,
    period,
    toggleGroup: (group) =>
      setGroups((current) => {
        const next = new Set(current);
        if (next.has(group)) next.delete(group);
        else next.add(group);
        return next;
      }),
    toggleWithNotes: () => setWithNotes((v) => !v),
    setPeriod,
  };

  const attachPicked = async () => {
    setBusy(true);
    try {
      const picked = await attachmentsApi.pick();
      if (picked === null || picked === undefined) return;
      const place = caseFilterLabel(caseFilter, cases, t("cases.general"));
      const added = await attach(picked, archiveId, caseIdOfFilter(caseFilter), place, () =>
        setMessage({ kind: "info", text: said("attachments.encrypting") }),
      );
      if (added === null) setMessage(null);
      else if (added.length > 0) setMessage({ kind: "success", text: said("attachments.added", { count: added.length }) });
      else setMessage({ kind: "info", text: said("attachments.noneAdded") });
      await reload();
      onChanged();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    } finally {
      setBusy(false);
    }
  };

  const moveOrCopy = async (attachment: Attachment, target: MoveCopyTarget, action: "move" | "copy") => {
    try {
      setMessage(await moveOrCopyItem(attachmentsApi, action, { id: attachment.id, title: attachment.filename }, target));
      await reload();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const remove = async (id: string) => {
    try {
      await attachmentsApi.remove(id);
      setConfirm(null);
      await reload();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const open = (attachment: Attachment) => {
    setMessage(null);
    keepOpened(attachment);
  };

  const back = () => {
    forgetOpened(null);
    void reload();
  };

  return {
    active, attachPicked, back, busy, clearFilters, confirm, dialog, filters, list, message, moveOrCopy,
    open, opened, query, remove, setConfirm, setQuery, setSort, shown, sort,
  };
}
