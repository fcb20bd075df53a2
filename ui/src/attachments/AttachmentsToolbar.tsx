// The search, filters and sort above the attachments: kinds of file, files with notes, and when
// they were added.

import { useTranslation } from "react-i18next";
import { FilterGroup, FilterOption, ListToolbar, listPeriods } from "../lists";
import { attachmentSorts, fileGroups, type AttachmentSort } from "./model";
import type { FilterChoices } from "./useAttachmentsTab";

export interface AttachmentsToolbarProps {
  query: string;
  onQuery: (query: string) => void;
  filters: FilterChoices;
  /** How many filters are set (the search not counted). */
  active: number;
  onClear: () => void;
  sort: AttachmentSort;
  onSort: (sort: AttachmentSort) => void;
  shown: number;
  total: number;
}

export function AttachmentsToolbar({ query, onQuery, filters, active, onClear, sort, onSort, shown, total }: AttachmentsToolbarProps) {
  const { t } = useTranslation();
  return (
    <ListToolbar
      id="files"
      query={query}
      onQuery={onQuery}
      placeholder={t("attachments.searchPlaceholder")}
      active={active}
      onClear={onClear}
      sort={sort}
      sorts={attachmentSorts.map((value) => ({ value, label: t(`list.sorts.${value}`) }))}
      onSort={(value) => onSort(value as AttachmentSort)}
      shown={shown}
      total={total}
      filters={
        <>
          <FilterGroup title={t("attachments.filterKind")}>
            {fileGroups.map((group) => (
              <FilterOption
                key={group}
                type="checkbox"
                name={`files-kind-${group}`}
                checked={filters.groups.has(group)}
                onChange={() => filters.toggleGroup(group)}
                label={t(`attachments.groups.${group}`)}
                testId={`kind:${group}`}
              />
            ))}
          </FilterGroup>
          <FilterGroup title={t("attachments.filterNotes")}>
            <FilterOption
              type="checkbox"
              name="files-with-notes"
              checked={filters.withNotes}
              onChange={filters.toggleWithNotes}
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
                checked={filters.period === p}
                onChange={() => filters.setPeriod(p)}
                label={t(`list.periods.${p}`)}
                testId={`period:${p}`}
              />
            ))}
          </FilterGroup>
        </>
      }
    />
  );
}
