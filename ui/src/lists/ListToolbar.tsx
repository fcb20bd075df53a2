import { ChevronDown, Search, SlidersHorizontal, X } from "lucide-react";
import { useCallback, useRef, useState, type ChangeEventHandler, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { Popover } from "./Popover";

export interface SortChoice {
  value: string;
  label: string;
}

export interface ListToolbarProps {
  id: string;
  query: string;
  onQuery: (query: string) => void;
  placeholder: string;
  /** The number of filter groups away from their neutral value. */
  active: number;
  filters?: ReactNode;
  onClear: () => void;
  sort: string;
  sorts: SortChoice[];
  onSort: (sort: string) => void;
  shown: number;
  total: number;
}

/** Search field, filter menu, sort choice and count line above a list. */
export function ListToolbar({
  id,
  query,
  onQuery,
  placeholder,
  active,
  filters,
  onClear,
  sort,
  sorts,
  onSort,
  shown,
  total,
}: ListToolbarProps) {
  const { t } = useTranslation();
  const [menuOpen, setMenuOpen] = useState(false);
  const filterButton = useRef<HTMLButtonElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const narrowed = query.trim() !== "" || active > 0;

  return (
    <div className="space-y-2" data-list-toolbar={id}>
      <div className="flex flex-wrap items-center gap-2">
        <label className="relative min-w-56 flex-1">
          <span className="sr-only">{placeholder}</span>
          <span
            className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-slate-400"
            aria-hidden="true"
          >
            <Search className="size-4" />
          </span>
          <input
            name={`${id}-search`}
            type="text"
            inputMode="search"
            value={query}
            placeholder={placeholder}
            onChange={(event) => onQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape") onQuery("");
            }}
            className="w-full rounded-lg border border-slate-300 bg-white py-2.5 pr-9 pl-10 outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500"
          />
          {query !== "" ? (
            <button
              type="button"
              aria-label={t("list.clearSearch")}
              onClick={() => onQuery("")}
              className="absolute top-1/2 right-2 -translate-y-1/2 cursor-pointer rounded px-1.5 text-slate-400 hover:text-slate-700"
            >
              <X className="size-4" />
            </button>
          ) : null}
        </label>
        <Button
          ref={filterButton}
          variant="secondary"
          data-filters={id}
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
        >
          <SlidersHorizontal className="size-4" />
          {t("list.filters")}
          {active > 0 ? (
            <span className="rounded-full bg-brand-700 px-2 text-xs text-white" data-filters-active={active}>
              {active}
            </span>
          ) : null}
          <ChevronDown className="size-4" />
        </Button>
        <label className="flex items-center gap-2 text-sm text-slate-600">
          {t("list.sort")}
          <select
            name={`${id}-sort`}
            value={sort}
            onChange={(event) => onSort(event.target.value)}
            className="rounded-lg border border-slate-300 bg-white px-2 py-2.5"
          >
            {sorts.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
      </div>
      <Popover anchor={filterButton} open={menuOpen} onClose={closeMenu} width={300}>
        <div className="space-y-3 p-1" data-filter-menu={id}>
          {filters}
          {active > 0 ? (
            <button
              type="button"
              onClick={onClear}
              className="w-full cursor-pointer border-t border-slate-100 pt-2 text-left text-sm font-medium text-brand-700 hover:underline"
            >
              {t("list.clearFilters")}
            </button>
          ) : null}
        </div>
      </Popover>
      {narrowed ? (
        <p className="text-sm text-slate-500" data-list-count={shown}>
          {t("list.showing", { shown, total })}{" "}
          <button type="button" onClick={onClear} className="cursor-pointer font-medium text-brand-700 underline">
            {t("list.showAll")}
          </button>
        </p>
      ) : null}
    </div>
  );
}

/** A titled group of options in a filter menu. */
export function FilterGroup({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <fieldset>
      <legend className="mb-1 px-1 text-xs font-semibold text-slate-500 uppercase">{title}</legend>
      <div className="space-y-0.5">{children}</div>
    </fieldset>
  );
}

export interface FilterOptionProps {
  type: "radio" | "checkbox";
  name: string;
  checked: boolean;
  onChange: ChangeEventHandler<HTMLInputElement>;
  label: string;
  /** The input's `data-filter` value. */
  testId: string;
}

/** One radio or checkbox row of a filter menu. */
export function FilterOption({ type, name, checked, onChange, label, testId }: FilterOptionProps) {
  return (
    <label className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1 text-sm hover:bg-brand-50">
      <input
        type={type}
        name={name}
        checked={checked}
        onChange={onChange}
        data-filter={testId}
        className="h-4 w-4 accent-brand-700"
      />
      {label}
    </label>
  );
}
