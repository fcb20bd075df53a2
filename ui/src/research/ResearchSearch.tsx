import { Search } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { isCommandError, researchApi, type SearchParams } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { Alert, Button, Card } from "../kit";
import {
  courtLabel,
  coverage,
  groupLabel,
  PUERTO_RICO,
  readCategories,
  type CategoryCatalogue,
  type CourtGroup,
} from "./catalogue";
import { formatFiledDate } from "./citation";
import { DocketView } from "./DocketView";
import { sortLocally, type DocketHit, type LocalSort, type OpinionHit, type SearchKind } from "./hits";
import { OpinionView } from "./OpinionView";
import { CaseTypePicker, JurisdictionPicker } from "./pickers";
import { PrSourcePanel } from "./PrSourcePanel";
import type { ResearchSaveTarget } from "./ResearchTab";
import { CourtListenerTokenForm, UsageMeter } from "./TokenForm";

export type SearchMode = "opinions" | "recap" | "pr";
const serverOrders = ["relevance", "newest", "oldest", "most_cited", "least_cited"] as const;
const citedOrders = new Set(["most_cited", "least_cited"]);

type View = { type: "opinion"; hit: OpinionHit } | { type: "docket"; hit: DocketHit };

export interface ResearchSearchProps {
  target?: ResearchSaveTarget;
}

/** The form that finds case law and dockets, its results and the views they open. */
export function ResearchSearch({ target }: ResearchSearchProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const errorText = useErrorText();

  const [mode, setMode] = useState<SearchMode>("opinions");
  const [query, setQuery] = useState("");
  const [caseName, setCaseName] = useState("");
  const [docketNumber, setDocketNumber] = useState("");
  const [citation, setCitation] = useState("");
  const [filedAfter, setFiledAfter] = useState("");
  const [filedBefore, setFiledBefore] = useState("");
  const [order, setOrder] = useState<string>("relevance");
  const [localSort, setLocalSort] = useState<LocalSort>("server");
  const [courts, setCourts] = useState<string[]>([]);
  const courtsTouched = useRef(false);
  const [categories, setCategories] = useState<string[]>([]);
  const [catalogue, setCatalogue] = useState<CategoryCatalogue>({ cats: [], groups: [] });
  const [courtGroups, setCourtGroups] = useState<CourtGroup[]>([]);
  const [courtsLoading, setCourtsLoading] = useState(true);
  const [courtsError, setCourtsError] = useState<string | null>(null);
  const [hasToken, setHasToken] = useState<boolean | null>(null);
  const [tokenNeeded, setTokenNeeded] = useState(false);
  const [opinionResults, setOpinionResults] = useState<OpinionHit[]>([]);
  const [docketResults, setDocketResults] = useState<DocketHit[]>([]);
  const [count, setCount] = useState<number | null>(null);
  const [next, setNext] = useState<string | null>(null);
  const [resultKind, setResultKind] = useState<SearchKind | null>(null);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A new search's results or its error are brought into view, where the lawyer may not be
  // looking (below a long form), and said aloud; each answer counts one.
  const [landed, setLanded] = useState(0);
  const landing = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (landed === 0) return;
    landing.current?.scrollIntoView?.({ block: "start", behavior: "smooth" });
  }, [landed]);
  const [viewStack, setViewStack] = useState<View[]>([]);
  const [usageRefresh, setUsageRefresh] = useState(0);
  // Only the answer of the latest search, page or followed citation is taken; older ones that
  // arrive late are dropped.
  const searchSeq = useRef(0);
  const clusterSeq = useRef(0);
  const spanish = language.startsWith("es");

  const loadCourts = useCallback(() => {
    setCourtsLoading(true);
    setCourtsError(null);
    researchApi.courts().then(
      (answer) => {
        const groups = Array.isArray(answer) ? answer : [];
        setCourtGroups(groups);
        setCourtsLoading(false);
        if (!courtsTouched.current && spanish) {
          const pr = groups.find((group) => group.key === PUERTO_RICO);
          setCourts(pr ? [...new Set(pr.courts.map((court) => court.id))] : []);
        }
      },
      (failure: unknown) => {
        setCourtsLoading(false);
        setCourtsError(errorText(failure));
        if (isCommandError(failure) && failure.code === "source_auth") setTokenNeeded(true);
      },
    );
  }, [spanish, errorText]);

  useEffect(() => {
    researchApi.categories().then(
      (answer) => setCatalogue(readCategories(answer)),
      () => undefined,
    );
    researchApi.settings().then(
      (answer) => setHasToken(answer.has_token === true),
      () => setHasToken(false),
    );
    loadCourts();
    // The catalogues are asked for once, when the search is first shown.
  }, []);

  const params = (cursor: string | null): SearchParams => {
    const opinions = mode !== "recap";
    const orNull = (text: string) => (text === "" ? null : text);
    return {
      kind: opinions ? "opinions" : "recap",
      q: query,
      case_name: orNull(caseName),
      docket_number: orNull(docketNumber),
      citation: opinions ? orNull(citation) : null,
      courts,
      categories,
      filed_after: orNull(filedAfter),
      filed_before: orNull(filedBefore),
      order,
      cursor,
    };
  };

  const runSearch = async (more: boolean) => {
    if (mode === "pr") return;
    const seq = ++searchSeq.current;
    setSearching(true);
    setError(null);
    if (!more) {
      setViewStack([]);
      clusterSeq.current++;
    }
    try {
      const answer = await researchApi.search(params(more ? next : null));
      if (seq !== searchSeq.current) return;
      if (answer.kind === "opinions") {
        const hits = answer.results;
        setOpinionResults((old) => (more ? [...old, ...hits] : hits));
        if (!more) setDocketResults([]);
      } else {
        const hits = answer.results;
        setDocketResults((old) => (more ? [...old, ...hits] : hits));
        if (!more) setOpinionResults([]);
      }
      setCount(answer.count ?? null);
      setNext(answer.next ?? null);
      setResultKind(answer.kind);
      setTokenNeeded(false);
    } catch (failure) {
      if (seq !== searchSeq.current) return;
      setError(errorText(failure));
      if (isCommandError(failure) && failure.code === "source_auth") setTokenNeeded(true);
    } finally {
      if (seq === searchSeq.current) {
        setSearching(false);
        setUsageRefresh((n) => n + 1);
        if (!more) setLanded((n) => n + 1);
      }
    }
  };

  const followCitation = (clusterId: string) => {
    const seq = ++clusterSeq.current;
    researchApi.cluster(clusterId).then(
      (hit) => {
        if (seq === clusterSeq.current) setViewStack((stack) => [...stack, { type: "opinion", hit }]);
      },
      (failure: unknown) => {
        if (seq === clusterSeq.current) setError(errorText(failure));
      },
    );
  };

  const top = viewStack.at(-1);
  const back = () => {
    clusterSeq.current++;
    setViewStack((stack) => stack.slice(0, -1));
  };
  if (top?.type === "opinion") {
    return (
      <OpinionView
        key={`${viewStack.length}-${top.hit.cluster_id}`}
        hit={top.hit}
        target={target}
        onBack={back}
        onCitation={followCitation}
      />
    );
  }
  if (top?.type === "docket") {
    return <DocketView key={`${viewStack.length}-${top.hit.docket_id}`} hit={top.hit} target={target} onBack={back} />;
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void runSearch(false);
  };

  const shownOpinions = sortLocally(opinionResults, localSort, language);
  const shownDockets = sortLocally(docketResults, localSort, language);
  const loaded = resultKind === "opinions" ? opinionResults.length : docketResults.length;
  const countLine =
    (count !== null ? t("research.results", { count }) : t("research.resultsShown", { count: loaded })) +
    (localSort !== "server" ? ` · ${t("research.sortedLocally")}` : "");
  const orderChoices = [
    ...serverOrders.filter((choice) => mode !== "recap" || !citedOrders.has(choice)),
    "court",
    "name",
  ];
  const wholeGroups = courtGroups.filter(
    (group, index, all) =>
      group.courts.length > 0 &&
      coverage(group.courts.map((court) => court.id), courts) === "all" &&
      all.findIndex((other) => other.key === group.key) === index,
  );
  const date = (value: string) => formatFiledDate(value, language);
  const dotted = (parts: (string | null | false | undefined)[]) => parts.filter(Boolean).join(" · ");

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
    <div className="space-y-4" data-research-search="">
      {(tokenNeeded || hasToken === false) && mode !== "pr" ? (
        <Card>
          <div data-token-box="">
            <h2 className="mb-2 font-semibold text-brand-900">
              {tokenNeeded ? t("research.tokenNeeded") : t("research.tokenSuggested")}
            </h2>
            <CourtListenerTokenForm
              compact
              onSaved={(has) => {
                setHasToken(has);
                if (has) setTokenNeeded(false);
              }}
            />
          </div>
        </Card>
      ) : null}
      <div role="tablist" className="flex flex-wrap gap-2">
        {(["opinions", "recap", "pr"] as const).map((choice) => (
          <Button
            key={choice}
            role="tab"
            aria-selected={mode === choice}
            variant={mode === choice ? "primary" : "secondary"}
            data-mode={choice}
            onClick={() => {
              if (choice === mode) return;
              // A list and its cursor belong to the mode that asked: another mode starts afresh,
              // and a late answer of the old one is dropped.
              searchSeq.current++;
              clusterSeq.current++;
              setMode(choice);
              setError(null);
              setOpinionResults([]);
              setDocketResults([]);
              setCount(null);
              setNext(null);
              setResultKind(null);
              setViewStack([]);
              setSearching(false);
            }}
          >
            {t(`research.modes.${choice}`)}
          </Button>
        ))}
      </div>
      {mode === "pr" ? (
        <PrSourcePanel target={target} />
      ) : (
        <>
          <Card>
            <form className="space-y-3" onSubmit={submit} data-search-form="">
              <div className="flex gap-2">
                <input
                  // The query field takes the focus when the form is shown.
                  autoFocus
                  className="min-w-0 flex-1 rounded-lg border border-slate-300 px-3 py-2"
                  data-field="query"
                  aria-label={t("research.search")}
                  placeholder={mode === "recap" ? t("research.qPlaceholderRecap") : t("research.qPlaceholder")}
                  value={query}
                  onChange={(event) => setQuery(event.target.value)}
                />
                <Button type="submit" disabled={searching} data-action="search">
                  <Search className="size-4" aria-hidden="true" />
                  {searching ? t("research.searching") : t("research.search")}
                </Button>
              </div>
              <div className="flex flex-wrap items-center gap-2">
                {mode === "opinions" ? (
                  <CaseTypePicker
                    categories={catalogue.cats}
                    groups={catalogue.groups}
                    value={categories}
                    onChange={setCategories}
                  />
                ) : null}
                <JurisdictionPicker
                  groups={courtGroups}
                  value={courts}
                  loading={courtsLoading}
                  error={courtsError}
                  onRetry={loadCourts}
                  onChange={(ids) => {
                    courtsTouched.current = true;
                    setCourts(ids);
                  }}
                />
                <label className="inline-flex items-center gap-2 text-sm text-slate-700">
                  {t("research.order")}
                  <select
                    className="rounded-lg border border-slate-300 px-2 py-2"
                    data-field="order"
                    value={localSort === "server" ? order : localSort}
                    onChange={(event) => {
                      const value = event.target.value;
                      if (value === "court" || value === "name") setLocalSort(value);
                      else {
                        setLocalSort("server");
                        setOrder(value);
                      }
                    }}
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
                {field("docket-number", t("research.docketNumber"), docketNumber, setDocketNumber)}
                {mode === "opinions"
                  ? field("citation", t("research.citation"), citation, setCitation, { placeholder: "2024 TSPR 12" })
                  : null}
                {field("case-name", t("research.caseName"), caseName, setCaseName)}
                {field("from", t("research.from"), filedAfter, setFiledAfter, { type: "date" })}
                {field("to", t("research.to"), filedBefore, setFiledBefore, { type: "date" })}
              </div>
              <div className="flex flex-wrap gap-1" data-chips="">
                {wholeGroups.map((group) => (
                  <span key={group.key} className="rounded-full bg-brand-50 px-2 py-0.5 text-xs text-brand-900" data-chip="group">
                    {groupLabel(group.key, language, t)}
                  </span>
                ))}
                {courts.length > 0 && wholeGroups.length === 0 ? (
                  <span className="rounded-full bg-brand-50 px-2 py-0.5 text-xs text-brand-900" data-chip="courts">
                    {t("research.courtsSelected", { count: courts.length })}
                  </span>
                ) : null}
                {mode === "opinions"
                  ? catalogue.cats
                      .filter((cat) => categories.includes(cat.id))
                      .map((cat) => (
                        <span key={cat.id} className="rounded-full bg-slate-100 px-2 py-0.5 text-xs" data-chip="type">
                          {spanish ? cat.es : cat.en}
                        </span>
                      ))
                  : null}
              </div>
            </form>
            {hasToken ? (
              <div className="mt-3">
                <UsageMeter refreshKey={usageRefresh} />
              </div>
            ) : null}
          </Card>
          <div ref={landing} className="scroll-mt-[calc(var(--topbar-h,4rem)+1rem)]" data-search-landing="" />
          {/* A screen reader says what a live region changes to, not one that appears with its
              text: this one is there from the start and takes the count of each answer. */}
          <p role="status" className="sr-only" data-search-announce="">
            {resultKind !== null && !searching ? countLine : ""}
          </p>
          {error !== null ? (
            <div data-search-error="">
              <Alert kind="error">{error}</Alert>
            </div>
          ) : null}
          {resultKind !== null && !searching ? (
            <div className="space-y-2" data-results={resultKind}>
              <p className="text-sm text-slate-600" data-count-line="">
                {countLine}
              </p>
              {resultKind === "opinions"
                ? shownOpinions.map((hit) => (
                    <button
                      key={hit.cluster_id}
                      type="button"
                      className="block w-full cursor-pointer rounded-xl border border-slate-200 bg-white p-3 text-left hover:bg-brand-50"
                      data-opinion-hit={hit.cluster_id}
                      onClick={() => setViewStack([{ type: "opinion", hit }])}
                    >
                      <span className="block font-semibold text-brand-900">{hit.case_name}</span>
                      <span className="block text-sm text-slate-600">
                        {dotted([
                          courtLabel(hit.court_id, hit.court, language),
                          hit.date_filed && date(hit.date_filed),
                          hit.docket_number && `${t("research.docketNo")} ${hit.docket_number}`,
                        ])}
                      </span>
                      {hit.citations.length > 0 || hit.cite_count > 0 ? (
                        <span className="block text-sm text-slate-600">
                          {dotted([
                            hit.citations.join(" · "),
                            hit.cite_count > 0 && t("research.citedBy", { count: hit.cite_count }),
                          ])}
                        </span>
                      ) : null}
                      {hit.snippet ? (
                        <span
                          className="block text-sm text-slate-700"
                          // The backend keeps nothing of the excerpt but text and highlighting marks.
                          dangerouslySetInnerHTML={{ __html: `…${hit.snippet}…` }}
                        />
                      ) : null}
                    </button>
                  ))
                : shownDockets.map((hit) => (
                    <button
                      key={hit.docket_id}
                      type="button"
                      className="block w-full cursor-pointer rounded-xl border border-slate-200 bg-white p-3 text-left hover:bg-brand-50"
                      data-docket-hit={hit.docket_id}
                      onClick={() => setViewStack([{ type: "docket", hit }])}
                    >
                      <span className="block font-semibold text-brand-900">{hit.case_name}</span>
                      <span className="block text-sm text-slate-600">
                        {dotted([
                          courtLabel(hit.court_id, hit.court, language),
                          hit.docket_number && `${t("research.docketNo")} ${hit.docket_number}`,
                          hit.date_filed && `${t("research.filed")} ${date(hit.date_filed)}`,
                          hit.date_terminated && `${t("research.terminated")} ${date(hit.date_terminated)}`,
                        ])}
                      </span>
                      <span className="block text-sm text-slate-600">
                        {dotted([
                          t("research.freeFilings", { count: hit.documents.filter((doc) => doc.available).length }),
                          hit.nature_of_suit,
                        ])}
                      </span>
                    </button>
                  ))}
              {loaded === 0 && error === null ? (
                <Card>
                  <p className="text-slate-600" data-no-results="">
                    {t("research.noResults")}
                  </p>
                </Card>
              ) : null}
              {next !== null ? (
                <Button variant="secondary" data-action="more" onClick={() => void runSearch(true)}>
                  {t("research.more")}
                </Button>
              ) : null}
            </div>
          ) : null}
        </>
      )}
      <p className="text-xs text-slate-500">{t("research.source")}</p>
    </div>
  );
}
