// The home view as drawn: the greeting, the bulk bar, the filters and the archive cards; its state lives in useHomeScreen.

import { ListChecks, Plus, Users } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Alert, Button, Card, said, useSay } from "../kit";
import { ArchiveCard } from "./ArchiveCard";
import { BulkDeleteDialog } from "./BulkDeleteDialog";
import { HomeBulkBar } from "./HomeBulkBar";
import { HomeFilterBar } from "./HomeFilterBar";
import { toggleSelected } from "./selection";
import { useHomeScreen, type HomeScreenProps } from "./useHomeScreen";

export type { HomeScreenProps } from "./useHomeScreen";
export { parentFolder } from "./useHomeScreen";

/** The home view: the client archives with search, kind filter and bulk actions. */
export function HomeScreen({ profile, migration, currency, onNew, onOpen, banner }: HomeScreenProps) {
  const {
    chosen, deleteShown, exportSelected, filtered, kind, list, listError, listFiltered, message,
    query, rows, selecting, selection, setDeleteShown, setKind, setMessage, setQuery,
    setReload, setSelection, updated,
  } = useHomeScreen({ migration });
  const { t } = useTranslation();
  const say = useSay();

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
        <HomeBulkBar
          rows={rows}
          selection={selection}
          onSelection={setSelection}
          onExport={() => void exportSelected()}
          onDelete={() => setDeleteShown(true)}
        />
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
        <HomeFilterBar query={query} kind={kind} onQuery={setQuery} onKind={setKind} />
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
