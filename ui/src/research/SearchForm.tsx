// The search form of the research tab: the query, the case type and jurisdiction pickers, the
// order, the narrower fields, chips for what is chosen, and the service's usage below.

import { Search } from "lucide-react";
import type { FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card } from "../kit";
import { coverage, groupLabel } from "./catalogue";
import { CaseTypePicker, JurisdictionPicker } from "./pickers";
import { UsageMeter } from "./TokenForm";
import type { ResearchSearchState } from "./useResearchSearch";

const serverOrders = ["relevance", "newest", "oldest", "most_cited", "least_cited"] as const;
const citedOrders = new Set(["most_cited", "least_cited"]);

export function SearchForm({ s }: { s: ResearchSearchState }) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const spanish = language.startsWith("es");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void s.runSearch(false);
  };
  const orderChoices = [
    ...serverOrders.filter((choice) => s.mode !== "recap" || !citedOrders.has(choice)),
    "court",
    "name",
  ];
  const wholeGroups = s.courtGroups.filter(
    (group, index, all) =>
      group.courts.length > 0 &&
      coverage(group.courts.map((court) => court.id), s.courts) === "all" &&
      all.findIndex((other) => other.key === group.key) === index,
  );

  const field = (name: string, label: string, value: string, set: (text: string) => void, extra: object = {}) => (
    <label className="flex flex-col gap-1 text-sm text-slate-700">
      {label}
      <input
        // An empty date field would show a date in grey, which reads as a date chosen: its text
        // stays hidden until the field is used.
        className={`rounded-lg border border-slate-300 px-3 py-2 ${
          value === "" && (extra as { type?: string }).type === "date" ? "text-transparent focus:text-slate-900" : ""
        }`}
        data-empty={value === "" ? "" : undefined}
        data-field={name}
        value={value}
        onChange={(event) => set(event.target.value)}
        {...extra}
      />
    </label>
  );

  return (
    <Card>
      <form className="space-y-3" onSubmit={submit} data-search-form="">
        <div className="flex gap-2">
          <input
            // The query field takes the focus when the form is shown, unless it is shown again
            // on leaving a result's view: that result takes it.
            autoFocus={s.leftView === null}
            className="min-w-0 flex-1 rounded-lg border border-slate-300 px-3 py-2"
            data-field="query"
            aria-label={t("research.search")}
            placeholder={s.mode === "recap" ? t("research.qPlaceholderRecap") : t("research.qPlaceholder")}
            value={s.form.query}
            onChange={(event) => s.form.setQuery(event.target.value)}
          />
          <Button type="submit" disabled={s.searching} data-action="search">
            <Search className="size-4" aria-hidden="true" />
            {s.searching ? t("research.searching") : t("research.search")}
          </Button>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          {s.mode === "opinions" ? (
            <CaseTypePicker
              categories={s.catalogue.cats}
              groups={s.catalogue.groups}
              value={s.categories}
              onChange={s.setCategories}
            />
          ) : null}
          <JurisdictionPicker
            groups={s.courtGroups}
            value={s.courts}
            loading={s.courtsLoading}
            error={s.courtsError}
            onRetry={s.retryCourts}
            onChange={s.chooseCourts}
          />
          <label className="inline-flex items-center gap-2 text-sm text-slate-700">
            {t("research.order")}
            <select
              className="rounded-lg border border-slate-300 px-2 py-2"
              data-field="order"
              value={s.localSort === "server" ? s.order : s.localSort}
              onChange={(event) => s.chooseOrder(event.target.value)}
            >
              {orderChoices.map((choice) => (
                <option key={choice} value={choice}>
                  {t(`research.orders.${choice}`)}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div className="grid grid-cols-2 gap-2 md:grid-cols-3">
          {field("docket-number", t("research.docketNumber"), s.form.docketNumber, s.form.setDocketNumber)}
          {s.mode === "opinions"
            ? field("citation", t("research.citation"), s.form.citation, s.form.setCitation, { placeholder: "2024 TSPR 12" })
            : null}
          {field("case-name", t("research.caseName"), s.form.caseName, s.form.setCaseName)}
          {field("from", t("research.from"), s.dates.filedAfter, s.dates.setFiledAfter, { type: "date" })}
          {field("to", t("research.to"), s.dates.filedBefore, s.dates.setFiledBefore, { type: "date" })}
        </div>
        <div className="flex flex-wrap gap-1" data-chips="">
          {wholeGroups.map((group) => (
            <span key={group.key} className="rounded-full bg-brand-50 px-2 py-0.5 text-xs text-brand-900" data-chip="group">
              {groupLabel(group.key, language, t)}
            </span>
          ))}
          {s.courts.length > 0 && wholeGroups.length === 0 ? (
            <span className="rounded-full bg-brand-50 px-2 py-0.5 text-xs text-brand-900" data-chip="courts">
              {t("research.courtsSelected", { count: s.courts.length })}
            </span>
          ) : null}
          {s.mode === "opinions"
            ? s.catalogue.cats
                .filter((cat) => s.categories.includes(cat.id))
                .map((cat) => (
                  <span key={cat.id} className="rounded-full bg-slate-100 px-2 py-0.5 text-xs" data-chip="type">
                    {spanish ? cat.es : cat.en}
                  </span>
                ))
            : null}
        </div>
      </form>
      {s.hasToken ? (
        <div className="mt-3">
          <UsageMeter refreshKey={s.usageRefresh} />
        </div>
      ) : null}
    </Card>
  );
}
