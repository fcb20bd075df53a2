import { Paperclip, Pin, ShieldCheck, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { attachmentsApi, caseIdOfFilter, vaultUrl, type Attachment, type CaseFilter } from "../api";
import { caseFilterLabel, caseLabel, MoveCopyMenu, type CaseName, type MoveCopyTarget } from "../archives";
import { useErrorText } from "../errors/useErrorText";
import { figureText, formatBytes, formatDateTime } from "../format";
import { Alert, Badge, Button, Card, type Message, failed, said, useSay } from "../kit";
import { FilterGroup, FilterOption, ListToolbar, listPeriods, type ListPeriod } from "../lists";
import { AttachmentViewer } from "./AttachmentViewer";
import { preparePdf } from "./pdfjs";
import { usePdfReaderScope } from "./readerScope";
import {
  activeFilterCount,
  attachmentSorts,
  fileGroups,
  filterAttachments,
  kindIcon,
  sortAttachments,
  type AttachmentSort,
  type FileGroup,
} from "./model";
import { useAttachFiles } from "./useAttachFiles";

/** How long the search text must rest before the backend search is asked. */
export const searchDelayMs = 250;

export interface AttachmentsTabProps {
  archiveId: string;
  caseFilter: CaseFilter;
  cases: readonly CaseName[];
  /** Raised by the archive view after dropped files were imported: any change reloads. */
  refreshKey: number;
  onChanged: () => void;
}

/** The files attached to the open archive: list, search, filters, import, move, copy, delete. */
export function AttachmentsTab({ archiveId, caseFilter, cases, refreshKey, onChanged }: AttachmentsTabProps) {
  const { t, i18n } = useTranslation();
  const errorText = useErrorText();
  const say = useSay();
  const { attach, dialog } = useAttachFiles();

  const [list, setList] = useState<Attachment[]>([]);
  const [opened, setOpened] = useState<Attachment | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<ReadonlySet<string> | null>(null);
  const [groups, setGroups] = useState<ReadonlySet<FileGroup>>(new Set());
  const [withNotes, setWithNotes] = useState(false);
  const [period, setPeriod] = useState<ListPeriod>("any");
  const [sort, setSort] = useState<AttachmentSort>("recent");

  const errorTextNow = useRef(errorText);
  errorTextNow.current = errorText;

  // Only the latest load's answer is applied: a scope changed meanwhile drops older ones.
  const loadTicket = useRef(0);
  const load = useCallback(async () => {
    const ticket = ++loadTicket.current;
    try {
      const answer = await attachmentsApi.list(archiveId, caseFilter);
      if (ticket === loadTicket.current) setList(answer);
    } catch (error) {
      if (ticket === loadTicket.current) setMessage({ kind: "error", text: failed(error) });
    }
    setListed(true);
  }, [archiveId, caseFilter]);

  useEffect(() => {
    void load();
  }, [load, refreshKey]);
  // Files added from outside (dropped on the window) bring their own banner: this one goes.
  useEffect(() => {
    if (refreshKey > 0) setMessage(null);
  }, [refreshKey]);

  // The PDF reader is started and warmed once the list is first shown, so that the first PDF
  // opened (one listed, or one attached a moment later) waits for neither; not earlier, so that
  // loading it does not hold the list back. It stays while the client is open.
  usePdfReaderScope();
  const [listed, setListed] = useState(false);
  useEffect(() => {
    if (listed) preparePdf();
  }, [listed]);

  // The backend search also finds files by the text of their notes; only the latest answer counts.
  const searchTicket = useRef(0);
  useEffect(() => {
    const ticket = ++searchTicket.current;
    if (query.trim() === "") {
      setHits(null);
      return;
    }
    const timer = setTimeout(() => {
      attachmentsApi.search(archiveId, caseFilter, query).then(
        (ids) => {
          if (ticket === searchTicket.current) setHits(new Set(ids));
        },
        () => {
          // a failed search leaves the name matches
        },
      );
    }, searchDelayMs);
    return () => clearTimeout(timer);
  }, [query, archiveId, caseFilter, list]);

  const filters = { query, hits, groups, withNotes, period };
  const shown = useMemo(
    () => sortAttachments(filterAttachments(list, { query, hits, groups, withNotes, period }), sort, i18n.language),
    [list, query, hits, groups, withNotes, period, sort, i18n.language],
  );
  const active = activeFilterCount(filters);

  const clearFilters = () => {
    setQuery("");
    setGroups(new Set());
    setWithNotes(false);
    setPeriod("any");
  };

  const toggleGroup = (group: FileGroup) =>
    setGroups((current) => {
      const next = new Set(current);
      if (next.has(group)) next.delete(group);
      else next.add(group);
      return next;
    });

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
      await load();
      onChanged();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    } finally {
      setBusy(false);
    }
  };

  const moveOrCopy = async (attachment: Attachment, target: MoveCopyTarget, action: "move" | "copy") => {
    try {
      if (action === "move") await attachmentsApi.move(attachment.id, target.id);
      else await attachmentsApi.copy(attachment.id, target.id);
      setMessage({
        kind: "success",
        text: said(action === "move" ? "cases.moved" : "cases.copied", { title: attachment.filename, target: target.label }),
      });
      await load();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  const remove = async (id: string) => {
    try {
      await attachmentsApi.remove(id);
      setConfirm(null);
      await load();
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  if (opened) {
    return (
      <AttachmentViewer
        attachment={opened}
        onBack={() => {
          setOpened(null);
          void load();
        }}
      />
    );
  }

  return (
    <div className="space-y-4" data-attachments-tab="">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="flex items-center gap-2 text-sm text-slate-600">
          <ShieldCheck className="size-4 shrink-0 text-emerald-600" aria-hidden="true" />
          {t("attachments.encryptedHint")}
        </p>
        <Button busy={busy} data-action="attach-files" onClick={() => void attachPicked()}>
          <Paperclip className="size-4" aria-hidden="true" />
          {t("attachments.add")}
        </Button>
      </div>

      {message !== null ? (
        <div data-attachments-msg={message.kind}>
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}

      {list.length > 0 ? (
        <ListToolbar
          id="files"
          query={query}
          onQuery={setQuery}
          placeholder={t("attachments.searchPlaceholder")}
          active={active}
          onClear={clearFilters}
          sort={sort}
          sorts={attachmentSorts.map((value) => ({ value, label: t(`list.sorts.${value}`) }))}
          onSort={(value) => setSort(value as AttachmentSort)}
          shown={shown.length}
          total={list.length}
          filters={
            <>
              <FilterGroup title={t("attachments.filterKind")}>
                {fileGroups.map((group) => (
                  <FilterOption
                    key={group}
                    type="checkbox"
                    name={`files-kind-${group}`}
                    checked={groups.has(group)}
                    onChange={() => toggleGroup(group)}
                    label={t(`attachments.groups.${group}`)}
                    testId={`kind:${group}`}
                  />
                ))}
              </FilterGroup>
              <FilterGroup title={t("attachments.filterNotes")}>
                <FilterOption
                  type="checkbox"
                  name="files-with-notes"
                  checked={withNotes}
                  onChange={() => setWithNotes((v) => !v)}
                  label={t("attachments.withNotes")}
                  testId="with-notes"
                />
              </FilterGroup>
              <FilterGroup title={t("attachments.filterAdded")}>
                {listPeriods.map((p) => (
                  <FilterOption
                    key={p}
                    type="radio"
                    name="files-period"
                    checked={period === p}
                    onChange={() => setPeriod(p)}
                    label={t(`list.periods.${p}`)}
                    testId={`period:${p}`}
                  />
                ))}
              </FilterGroup>
            </>
          }
        />
      ) : null}

      {list.length === 0 ? (
        <Card className="flex flex-col items-center gap-3 text-center text-slate-500">
          <Paperclip className="size-12 text-slate-300" aria-hidden="true" />
          <p>{t("attachments.empty")}</p>
        </Card>
      ) : shown.length === 0 ? (
        <Card className="space-y-3 text-center text-slate-500" data-no-matches="">
          <p>{t("list.noMatches")}</p>
          <Button variant="secondary" onClick={clearFilters}>
            {t("list.showAll")}
          </Button>
        </Card>
      ) : (
        <div className="grid grid-cols-2 gap-3 md:grid-cols-3 lg:grid-cols-4 2xl:grid-cols-5" data-attachment-grid="">
          {shown.map((attachment) => (
            <AttachmentCard
              key={attachment.id}
              attachment={attachment}
              caseBadge={
                caseFilter === "all" ? (cases.find((c) => c.id === attachment.case_id) ?? null) : null
              }
              cases={cases}
              confirming={confirm === attachment.id}
              onOpen={() => {
                setMessage(null);
                setOpened(attachment);
              }}
              onMove={(target) => void moveOrCopy(attachment, target, "move")}
              onCopy={(target) => void moveOrCopy(attachment, target, "copy")}
              onAskDelete={() => setConfirm(attachment.id)}
              onCancelDelete={() => setConfirm(null)}
              onDelete={() => void remove(attachment.id)}
            />
          ))}
        </div>
      )}

      <p className="text-center text-sm text-slate-500">{t("attachments.dropHint")}</p>
      {dialog}
    </div>
  );
}

interface AttachmentCardProps {
  attachment: Attachment;
  caseBadge: CaseName | null;
  cases: readonly CaseName[];
  confirming: boolean;
  onOpen: () => void;
  onMove: (target: MoveCopyTarget) => void;
  onCopy: (target: MoveCopyTarget) => void;
  onAskDelete: () => void;
  onCancelDelete: () => void;
  onDelete: () => void;
}

function AttachmentCard(props: AttachmentCardProps) {
  const { attachment, caseBadge, cases, confirming } = props;
  const { t, i18n } = useTranslation();
  const Icon = kindIcon(attachment);
  return (
    <div
      className="flex flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white shadow-sm"
      data-attachment={attachment.filename}
    >
      <button
        type="button"
        className="block w-full cursor-pointer text-left hover:bg-brand-50/50"
        data-action="open-attachment"
        onClick={props.onOpen}
      >
        <div className="flex h-24 items-center justify-center overflow-hidden bg-slate-100">
          {attachment.kind === "image" ? (
            <img
              src={vaultUrl(attachment.id)}
              alt=""
              loading="lazy"
              draggable={false}
              className="h-full w-full object-cover"
            />
          ) : (
            <Icon className="size-10 text-brand-700/70" aria-hidden="true" />
          )}
        </div>
        <div className="space-y-1 px-4 pt-3">
          <p className="truncate font-medium text-slate-900" title={attachment.filename}>
            {attachment.filename}
          </p>
          <p className="flex flex-wrap items-center gap-x-1 gap-y-1 text-xs text-slate-500">
            {caseBadge ? (
              <Badge tone="blue" className="mr-1 max-w-full truncate">
                {caseLabel(caseBadge)}
              </Badge>
            ) : null}
            <span>{figureText(attachment.size, i18n.language, formatBytes)}</span>
            <span>·</span>
            <span>{formatDateTime(attachment.created_at, i18n.language)}</span>
            {attachment.annotation_count > 0 ? (
              <>
                <span>·</span>
                <span className="inline-flex items-center gap-0.5" data-note-count={attachment.annotation_count}>
                  <Pin className="size-3" aria-hidden="true" />
                  {attachment.annotation_count}
                </span>
              </>
            ) : null}
          </p>
        </div>
      </button>
      <div className="mt-auto flex items-center justify-end gap-1 px-3 py-2">
        {confirming ? (
          <div className="flex flex-wrap items-center gap-2 text-sm" data-delete-confirm="">
            <span className="text-slate-700">{t("attachments.confirmDelete")}</span>
            <Button variant="secondary" className="!px-3 !py-1.5" data-action="confirm-delete" onClick={props.onDelete}>
              {t("notes.yes")}
            </Button>
            <Button variant="ghost" className="!px-3 !py-1.5" data-action="cancel-delete" onClick={props.onCancelDelete}>
              {t("notes.no")}
            </Button>
          </div>
        ) : (
          <>
            <MoveCopyMenu
              itemId={attachment.id}
              currentCaseId={attachment.case_id}
              cases={cases}
              onMove={props.onMove}
              onCopy={props.onCopy}
            />
            <Button
              variant="ghost"
              className="!px-2.5"
              title={t("notes.delete")}
              aria-label={t("notes.delete")}
              data-action="delete-attachment"
              onClick={props.onAskDelete}
            >
              <Trash2 className="size-4" aria-hidden="true" />
            </Button>
          </>
        )}
      </div>
    </div>
  );
}
