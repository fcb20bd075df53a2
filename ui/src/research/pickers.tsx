import { useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Checkbox, Popover } from "../lists";
import {
  courtLabel,
  coverage,
  filterGroups,
  orderGroups,
  toggleIds,
  type CaseCategory,
  type CategoryGroup,
  type CourtGroup,
} from "./catalogue";

export interface FilterPopoverProps {
  label: string;
  badge?: number;
  /** The `data-filter` name of the button. */
  name: string;
  children?: ReactNode;
}

/** A button with a count badge that opens a panel below it. */
export function FilterPopover({ label, badge, name, children }: FilterPopoverProps) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        ref={anchor}
        type="button"
        data-filter={name}
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className="inline-flex cursor-pointer items-center gap-2 rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm"
      >
        {label}
        {badge ? (
          <span className="rounded-full bg-brand-700 px-2 text-xs text-white" data-badge="">
            {badge}
          </span>
        ) : null}
        {"▾"}
      </button>
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} width={380}>
        <div data-filter-panel={name}>{children}</div>
      </Popover>
    </>
  );
}

export interface CaseTypePickerProps {
  categories: readonly CaseCategory[];
  groups: readonly CategoryGroup[];
  value: readonly string[];
  onChange: (ids: string[]) => void;
}

export function CaseTypePicker({ categories, groups, value, onChange }: CaseTypePickerProps) {
  const { t, i18n } = useTranslation();
  const spanish = i18n.language.startsWith("es");
  return (
    <FilterPopover label={t("research.caseType")} badge={value.length} name="case-type">
      <p className="px-2 pb-2 text-xs text-slate-500">{t("research.caseTypeHint")}</p>
      {value.length > 0 ? (
        <button type="button" className="px-2 text-sm text-brand-700 underline" data-action="clear-types" onClick={() => onChange([])}>
          {t("research.clear")}
        </button>
      ) : null}
      {groups.map(([key, es, en]) => {
        const ids = categories.filter((cat) => cat.group === key).map((cat) => cat.id);
        const state = coverage(ids, value);
        return (
          <div key={key} className="mt-1">
            <Checkbox
              testId={`type-group-${key}`}
              checked={state === "all"}
              indeterminate={state === "some"}
              onChange={(on) => onChange(toggleIds(value, ids, on))}
            >
              <strong>{spanish ? es : en}</strong>
            </Checkbox>
            <div className="pl-5">
              {categories
                .filter((cat) => cat.group === key)
                .map((cat) => (
                  <Checkbox
                    key={cat.id}
                    testId={`type-${cat.id}`}
                    checked={value.includes(cat.id)}
                    onChange={(on) => onChange(toggleIds(value, [cat.id], on))}
                  >
                    {spanish ? cat.es : cat.en}
                  </Checkbox>
                ))}
            </div>
          </div>
        );
      })}
    </FilterPopover>
  );
}

export interface JurisdictionPickerProps {
  groups: readonly CourtGroup[];
  value: readonly string[];
  loading: boolean;
  error: string | null;
  onRetry: () => void;
  onChange: (ids: string[]) => void;
}

export function JurisdictionPicker({ groups, value, loading, error, onRetry, onChange }: JurisdictionPickerProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const [filter, setFilter] = useState("");
  const [openGroup, setOpenGroup] = useState<string | null>(null);
  const shown = filterGroups(orderGroups(groups, language, t), filter, language);
  const openAll = filter.trim() !== "" && shown.length <= 3;

  return (
    <FilterPopover label={t("research.jurisdiction")} badge={value.length} name="jurisdiction">
      <p className="px-2 pb-2 text-xs text-slate-500">{t("research.jurisdictionHint")}</p>
      <input
        className="mb-2 w-full rounded-md border border-slate-300 px-2 py-1 text-sm"
        placeholder={t("research.filterPlaces")}
        aria-label={t("research.filterPlaces")}
        data-field="filter-places"
        value={filter}
        onChange={(event) => setFilter(event.target.value)}
      />
      {value.length > 0 ? (
        <button type="button" className="px-2 text-sm text-brand-700 underline" data-action="all-jurisdictions" onClick={() => onChange([])}>
          {t("research.allJurisdictions")}
        </button>
      ) : null}
      {loading ? <p className="px-2 text-sm text-slate-500">{t("research.loadingCourts")}</p> : null}
      {error !== null ? (
        <div className="px-2 text-sm text-red-700" data-courts-error="">
          {error}{" "}
          <button type="button" className="underline" data-action="retry-courts" onClick={onRetry}>
            {t("research.retry")}
          </button>
        </div>
      ) : null}
      {shown.map((group) => {
        const ids = group.courts.map((court) => court.id);
        const state = coverage(ids, value);
        const selected = ids.filter((id) => value.includes(id)).length;
        const expanded = openAll || openGroup === group.key;
        return (
          <div key={group.key} data-court-group={group.key}>
            <div className="flex items-center justify-between">
              <Checkbox
                testId={`group-${group.key}`}
                checked={state === "all"}
                indeterminate={state === "some"}
                onChange={(on) => onChange(toggleIds(value, ids, on))}
              >
                {group.label} ({selected > 0 ? `${selected}/${ids.length}` : ids.length})
              </Checkbox>
              <button
                type="button"
                className="px-2 text-xs text-slate-500"
                aria-label={t("research.showCourts")}
                data-action="show-courts"
                onClick={() => setOpenGroup(expanded && !openAll ? null : group.key)}
              >
                {expanded ? "▴" : "▾"}
              </button>
            </div>
            {expanded ? (
              <div className="pl-5">
                {group.courts.map((court) => (
                  <Checkbox
                    key={court.id}
                    testId={`court-${court.id}`}
                    checked={value.includes(court.id)}
                    onChange={(on) => onChange(toggleIds(value, [court.id], on))}
                  >
                    {courtLabel(court.id, court.name, language)}
                    {" · "}
                    {t(`research.levels.${court.level}`)}
                    {court.in_use ? null : ` · ${t("research.historical")}`}
                  </Checkbox>
                ))}
              </div>
            ) : null}
          </div>
        );
      })}
    </FilterPopover>
  );
}
