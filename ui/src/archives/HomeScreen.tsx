import {
  BuildingComplex,
  Briefcase,
  Check,
  Clock,
  FolderDown,
  ListChecks,
  Plus,
  Receipt,
  Search,
  StickyNote,
  Trash,
  User,
  Users,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { archivesApi, type MigrationInfo, type Profile } from "../api";
import { figureText, formatDate, formatMoney } from "../format";
import { isEnglish } from "../i18n/lang";
import { Alert, Badge, Button, Card, type Message, failed, said, useSay, type Said } from "../kit";
import { ArchivePhoto } from "./ArchivePhoto";
import { BulkDeleteDialog } from "./BulkDeleteDialog";
import { SEARCH_DELAY_MS } from "./ClientSearchBox";
import { allListedSelected, selectedEntries, selectListed, toggleSelected, type Selection } from "./selection";
import type { ArchiveKind, ArchiveSummary } from "./types";

export interface HomeScreenProps {
  profile: Profile | null;
  migration: MigrationInfo | null;
  currency: string;
  onNew: () => void;
  onOpen: (archiveId: string) => void;
  /** The update offer, placed first when there is one. */
  banner?: ReactNode;
}

const kindFilters: { value: ArchiveKind | null; label: string; icon?: LucideIcon }[] = [
  { value: null, label: "home.all" },
  { value: "person", label: "home.persons", icon: User },
  { value: "entity", label: "home.entities", icon: BuildingComplex },
];

/** The folder that holds an exported folder: the text before its last separator. */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

/** The home view: the client archives with search, kind filter and bulk actions. */
export function HomeScreen({ profile, migration, currency, onNew, onOpen, banner }: HomeScreenProps) {
  const { t, i18n } = useTranslation();
  const say = useSay();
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
  // A change of language must not read the list again, so the load takes the texts of now.

  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      archivesApi.listArchives(query === "" ? null : query, kind).then(
        (answer) => {
          if (!current) return;
          setList(answer);
          setListFiltered(query !== "" || kind !== null);
          setListError(null);
        },
        (error: unknown) => {
          if (current) setListError(failed(error));
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, kind, reload]);

  const rows = list ?? [];
  const filtered = query !== "" || kind !== null;
  const selecting = selection !== null;
  const chosen = selection !== null ? selectedEntries(rows, selection) : { ids: [], names: [] };
  const updated = migration !== null && migration.from > 0 && migration.from < migration.to;

  const exportSelected = async () => {
    if (chosen.ids.length === 0) return;
    setMessage({ kind: "info", text: said("clientExport.working") });
    try {
      const answer = await archivesApi.exportArchives(chosen.ids, isEnglish(i18n.language) ? "en" : "es");
      if (answer === null || answer.length === 0) {
        setMessage(null);
        return;
      }
      setMessage(
        answer.length === 1
          ? { kind: "success", text: said("clientExport.done", { path: answer[0].folder }) }
          : {
              kind: "success",
              text: said("clientExport.doneMany", { count: answer.length, path: parentFolder(answer[0].folder) }),
            },
      );
      setSelection(null);
    } catch (error) {
      setMessage({ kind: "error", text: failed(error) });
    }
  };

  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="home">
      {banner}
      {updated ? <Alert kind="success">{t("home.dataUpdated", { to: migration.to })}</Alert> : null}
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="text-3xl font-semibold text-brand-900">{t("home.greeting", { name: profile?.full_name ?? "" })}</h1>
        <div className="flex items-center gap-2">
          {rows.length > 0 && !selecting ? (
            <Button
              variant="secondary"
              data-action="select-mode"
              onClick={() => {
                setSelection(new Map());
                setMessage(null);
              }}
            >
              <ListChecks className="size-4" aria-hidden="true" />
              {t("bulk.select")}
            </Button>
          ) : null}
          <Button big data-action="new-archive" onClick={onNew}>
            <Plus className="size-5" aria-hidden="true" />
            {t("home.newArchive")}
          </Button>
        </div>
      </div>

      {selection !== null ? (
        <div
          className="sticky top-0 z-10 flex flex-wrap items-center gap-3 rounded-xl border border-slate-200 bg-white/95 px-4 py-2 shadow-sm"
          data-bulk-bar=""
        >
          <label className="flex cursor-pointer items-center gap-2 text-sm">
            <input
              type="checkbox"
              className="h-4 w-4 accent-brand-700"
              data-action="select-all"
              checked={allListedSelected(rows, selection)}
              onChange={() => setSelection(allListedSelected(rows, selection) ? new Map() : selectListed(rows))}
            />
            {t("bulk.selectAll")}
          </label>
          <span className="text-sm text-slate-600" data-selected-count={selection.size}>
            {t("bulk.selected", { count: selection.size })}
          </span>
          <div className="ml-auto flex items-center gap-2">
            <Button
              variant="secondary"
              disabled={selection.size === 0}
              data-action="bulk-export"
              onClick={() => void exportSelected()}
            >
              <FolderDown className="size-4" aria-hidden="true" />
              {t("bulk.export")}
            </Button>
            <Button
              variant="secondary"
              className="!text-red-700 disabled:!text-slate-400"
              disabled={selection.size === 0}
              data-action="bulk-delete"
              onClick={() => setDeleteShown(true)}
            >
              <Trash className="size-4" aria-hidden="true" />
              {t("bulk.delete")}
            </Button>
            <Button variant="ghost" data-action="select-cancel" onClick={() => setSelection(null)}>
              {t("common.cancel")}
            </Button>
          </div>
        </div>
      ) : null}

      {message !== null ? (
        <div data-export-msg={message.kind}>
          <Alert kind={message.kind}>{say(message.text)}</Alert>
        </div>
      ) : null}

      {deleteShown && selecting ? (
        <BulkDeleteDialog
          names={chosen.names}
          ids={chosen.ids}
          onCancel={() => setDeleteShown(false)}
          onDeleted={(count) => {
            setDeleteShown(false);
            setSelection(null);
            setReload((n) => n + 1);
            setMessage({ kind: "success", text: said("bulk.deleted", { count }) });
          }}
        />
      ) : null}

      {list !== null && (rows.length > 0 || filtered || listFiltered) ? (
        <div className="flex flex-wrap items-center gap-3">
          <label className="relative min-w-0 flex-1">
            <Search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-slate-400" aria-hidden="true" />
            <input
              type="search"
              name="archive-search"
              aria-label={t("home.search")}
              placeholder={t("home.search")}
              className="w-full rounded-lg border border-slate-300 bg-white py-2.5 pr-3 pl-9 outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
            />
          </label>
          <div className="flex gap-1" role="group" data-kind-filter="">
            {kindFilters.map((option) => {
              const Icon = option.icon;
              return (
                <Button
                  key={option.value ?? "all"}
                  variant={kind === option.value ? "primary" : "secondary"}
                  aria-pressed={kind === option.value}
                  data-kind={option.value ?? "all"}
                  className="!px-3 !py-2 text-sm"
                  onClick={() => setKind(option.value)}
                >
                  {Icon ? <Icon className="size-4" aria-hidden="true" /> : null}
                  {t(option.label)}
                </Button>
              );
            })}
          </div>
        </div>
      ) : null}

      {listError !== null ? <Alert kind="error">{say(listError)}</Alert> : null}

      {list !== null && rows.length === 0 ? (
        <Card className="flex flex-col items-center gap-2 text-center" data-empty-list="">
          <Users className="size-10 text-slate-400" aria-hidden="true" />
          {listFiltered ? (
            <p className="text-slate-600">{t("home.noResults")}</p>
          ) : (
            <>
              <h2 className="text-lg font-semibold text-brand-900">{t("home.emptyTitle")}</h2>
              <p className="text-slate-600">{t("home.emptyBody")}</p>
            </>
          )}
        </Card>
      ) : null}

      {rows.length > 0 ? (
        <div className="grid gap-3 md:grid-cols-2">
          {rows.map((row) => {
            const selected = selection?.has(row.id) ?? false;
            return (
              <button
                key={row.id}
                type="button"
                data-archive-card={row.id}
                aria-pressed={selecting ? selected : undefined}
                onClick={() => (selection !== null ? setSelection(toggleSelected(selection, row)) : onOpen(row.id))}
                className={`flex cursor-pointer items-center gap-3 rounded-2xl border bg-white p-4 text-left shadow-sm hover:border-brand-500 ${
                  selected ? "border-brand-700 ring-2 ring-brand-200" : "border-slate-200"
                }`}
              >
                {selecting ? (
                  <span
                    aria-hidden="true"
                    className={`inline-flex size-5 shrink-0 items-center justify-center rounded border ${
                      selected ? "border-brand-700 bg-brand-700 text-white" : "border-slate-300 bg-white"
                    }`}
                  >
                    {selected ? <Check className="size-4" /> : null}
                  </span>
                ) : null}
                <ArchivePhoto archiveId={row.id} kind={row.kind} hasPhoto={row.has_photo} size="md" />
                <span className="min-w-0 flex-1">
                  <span className="block truncate font-semibold text-brand-900">{row.display_name}</span>
                  <span className="block truncate text-sm text-slate-500">
                    {t(`kind.${row.kind}`)}
                    {row.reference ? ` · ${row.reference}` : ""}
                  </span>
                  <span className="mt-1 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-slate-500">
                    {row.active_cases > 0 ? (
                      <Badge tone="green" icon={Briefcase}>
                        {t("home.activeCases", { count: row.active_cases })}
                      </Badge>
                    ) : null}
                    <span className="inline-flex items-center gap-1">
                      <Clock className="size-3.5" aria-hidden="true" />
                      {row.last_opened_at
                        ? t("home.lastOpened", { date: formatDate(row.last_opened_at, i18n.language) })
                        : t("home.neverOpened")}
                    </span>
                    <span className="inline-flex items-center gap-1">
                      <StickyNote className="size-3.5" aria-hidden="true" />
                      {t("home.notesCount", { count: row.note_count })}
                    </span>
                    {typeof row.billed_cents !== "number" || row.billed_cents > 0 ? (
                      <span className="inline-flex items-center gap-1" data-billed>
                        <Receipt className="size-3.5" aria-hidden="true" />
                        {t("home.billed", {
                          amount: figureText(row.billed_cents, i18n.language, (cents) =>
                            formatMoney(cents, currency, i18n.language),
                          ),
                        })}
                      </span>
                    ) : null}
                  </span>
                </span>
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
