// The bar of the home view's selection mode: select all, the count chosen, and the export and
// delete of the chosen archives.

import { FolderDown, Trash } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { allListedSelected, selectListed, type Selection } from "./selection";
import type { ArchiveSummary } from "./types";

export interface HomeBulkBarProps {
  rows: readonly ArchiveSummary[];
  selection: Selection;
  onSelection: (selection: Selection | null) => void;
  onExport: () => void;
  onDelete: () => void;
}

export function HomeBulkBar({ rows, selection, onSelection, onExport, onDelete }: HomeBulkBarProps) {
  const { t } = useTranslation();
  return (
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
          onChange={() => onSelection(allListedSelected(rows, selection) ? new Map() : selectListed(rows))}
        />
        {t("bulk.selectAll")}
      </label>
      <span className="text-sm text-slate-600" data-selected-count={selection.size}>
        {t("bulk.selected", { count: selection.size })}
      </span>
      <div className="ml-auto flex items-center gap-2">
        <Button variant="secondary" disabled={selection.size === 0} data-action="bulk-export" onClick={onExport}>
          <FolderDown className="size-4" aria-hidden="true" />
          {t("bulk.export")}
        </Button>
        <Button
          variant="secondary"
          className="!text-red-700 disabled:!text-slate-400"
          disabled={selection.size === 0}
          data-action="bulk-delete"
          onClick={onDelete}
        >
          <Trash className="size-4" aria-hidden="true" />
          {t("bulk.delete")}
        </Button>
        <Button variant="ghost" data-action="select-cancel" onClick={() => onSelection(null)}>
          {t("common.cancel")}
        </Button>
      </div>
    </div>
  );
}
