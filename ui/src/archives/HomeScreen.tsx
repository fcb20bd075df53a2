import { BuildingComplex, FolderDown, ListChecks, Plus, Search, Trash, User, Users, type LucideIcon } from "lucide-react";
import { Alert, Button, Card, said } from "../kit";
import { BulkDeleteDialog } from "./BulkDeleteDialog";
import { allListedSelected, selectListed, toggleSelected } from "./selection";
import type { ArchiveKind } from "./types";
import { ArchiveCard } from "./ArchiveCard";
import { useHomeScreen, type HomeScreenProps } from "./useHomeScreen";

export type { HomeScreenProps } from "./useHomeScreen";
export { parentFolder } from "./useHomeScreen";

const kindFilters: { value: ArchiveKind | null; label: string; icon?: LucideIcon }[] = [
  { value: null, label: "home.all" },
  { value: "person", label: "home.persons", icon: User },
  { value: "entity", label: "home.entities", icon: BuildingComplex },
];

/** The home view: the client archives with search, kind filter and bulk actions. */
export function HomeScreen({ profile, migration, currency, onNew, onOpen, banner }: HomeScreenProps) {
  const {
    chosen, deleteShown, exportSelected, filtered, kind, list, listError, listFiltered, message,
    query, rows, say, selecting, selection, setDeleteShown, setKind, setMessage, setQuery,
    setReload, setSelection, t, updated,
  } = useHomeScreen({ migration });

  return (
    <div className="mx-auto max-w-5xl space-y-6 p-6" data-view="home">
      {banner}
      {updated ? <Alert kind="success">{t("home.dataUpdated", { to: migration?.to })}</Alert> : null}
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
              <ArchiveCard
                key={row.id}
                row={row}
                selecting={selecting}
                selected={selected}
                currency={currency}
                onClick={() => (selection !== null ? setSelection(toggleSelected(selection, row)) : onOpen(row.id))}
              />
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
