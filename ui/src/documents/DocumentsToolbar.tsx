// The search, filters and sort above the documents: whether their fields are all filled, and
// when they were last changed.

import { useTranslation } from "react-i18next";
import { FilterGroup, FilterOption, ListToolbar, listPeriods, type ListPeriod } from "../lists";
import type { DocumentSort, FieldsFilter } from "./listState";

const fieldsFilters: readonly FieldsFilter[] = ["any", "missing", "complete"];
const sorts: readonly DocumentSort[] = ["recent", "oldest", "title"];

export interface DocumentsToolbarProps {
  query: string;
  onQuery: (query: string) => void;
  fields: FieldsFilter;
  onFields: (fields: FieldsFilter) => void;
  period: ListPeriod;
  onPeriod: (period: ListPeriod) => void;
  /** How many filters are set (the search not counted). */
  active: number;
  onClear: () => void;
  sort: DocumentSort;
  onSort: (sort: DocumentSort) => void;
  shown: number;
  total: number;
}

export function DocumentsToolbar(props: DocumentsToolbarProps) {
  const { t } = useTranslation();
  return (
    <ListToolbar
      id="documents"
      query={props.query}
      onQuery={props.onQuery}
      placeholder={t("documents.searchPlaceholder")}
      active={props.active}
      onClear={props.onClear}
      sort={props.sort}
      sorts={sorts.map((value) => ({ value, label: t(`list.sorts.${value}`) }))}
      onSort={(value) => props.onSort(value as DocumentSort)}
      shown={props.shown}
      total={props.total}
      filters={
        <>
          <FilterGroup title={t("documents.filterFields")}>
            {fieldsFilters.map((value) => (
              <FilterOption
                key={value}
                type="radio"
                name="documents-fields"
                checked={props.fields === value}
                onChange={() => props.onFields(value)}
                label={t(`documents.fields.${value}`)}
                testId={`fields-${value}`}
              />
            ))}
          </FilterGroup>
          <FilterGroup title={t("documents.filterModified")}>
            {listPeriods.map((value) => (
              <FilterOption
                key={value}
                type="radio"
                name="documents-period"
                checked={props.period === value}
                onChange={() => props.onPeriod(value)}
                label={t(`list.periods.${value}`)}
                testId={`period-${value}`}
              />
            ))}
          </FilterGroup>
        </>
      }
    />
  );
}
