// The research search's state: the form as typed, the catalogues of courts and case types,
// whether a service token is kept, the results of the latest search with its cursor, and the
// stack of views opened from them. Only the answer of the latest search, page or followed
// citation is taken; older ones that arrive late are dropped. The form and the results are kept
// as drafts of the scope the search is shown in (the open client, or the main views): a change
// of tab or view brings them back as they were left; the texts typed and not yet searched count
// as typed work that a way out losing them asks about.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { isCommandError, researchApi, type SearchParams } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { useKeptState } from "../frame/keptDrafts";
import { fieldLines, said, useLoad } from "../kit";
import { PUERTO_RICO, type CategoryCatalogue, type CourtGroup } from "./catalogue";
import type { DocketHit, LocalSort, OpinionHit, SearchKind } from "./hits";

export type SearchMode = "opinions" | "recap" | "pr";

export type View = { type: "opinion"; hit: OpinionHit } | { type: "docket"; hit: DocketHit };

/** A failure that says the service wants a token. */
function wantsToken(failure: unknown): boolean {
  return isCommandError(failure) && failure.code === "source_auth";
}

/** The search form as the lawyer left it. */
interface SearchForm {
  mode: SearchMode;
  query: string;
  caseName: string;
  docketNumber: string;
  citation: string;
  filedAfter: string;
  filedBefore: string;
  order: string;
  localSort: LocalSort;
  courts: string[];
  /** The lawyer chose the courts: the language's default no longer replaces them. */
  courtsTouched: boolean;
  categories: string[];
  /** The typed texts as the latest search sent them. */
  searched: string;
}

/** The form's typed texts, as one text to compare. */
function typedTexts(form: SearchForm): string {
  return [form.query, form.caseName, form.docketNumber, form.citation, form.filedAfter, form.filedBefore].join("\u0000");
}

const emptyTexts = typedTexts({ query: "", caseName: "", docketNumber: "", citation: "", filedAfter: "", filedBefore: "" } as SearchForm);

const newForm = (): SearchForm => ({
  mode: "opinions",
  query: "",
  caseName: "",
  docketNumber: "",
  citation: "",
  filedAfter: "",
  filedBefore: "",
  order: "relevance",
  localSort: "server",
  courts: [],
  courtsTouched: false,
  categories: [],
  searched: emptyTexts,
});

/** Texts typed and not searched yet: leaving loses them. */
const typedNotSearched = (form: SearchForm) => typedTexts(form) !== form.searched;

/** The results of the latest search, kept with the form. */
interface Results {
  opinions: OpinionHit[];
  dockets: DocketHit[];
  count: number | null;
  next: string | null;
  kind: SearchKind | null;
}

const noResults: Results = { opinions: [], dockets: [], count: null, next: null, kind: null };

export function useResearchSearch(language: string) {
  const errorText = useErrorText();
  const spanish = language.startsWith("es");

  const { t } = useTranslation();
  // The texts typed and not searched, each with its field, for a window that can save no more.
  const typedSearch = (typed: SearchForm) =>
    typedNotSearched(typed)
      ? [
          {
            place: said("takenFolder.researchSearch"),
            text: fieldLines([
              [t("research.search"), typed.query],
              [t("research.caseName"), typed.caseName],
              [t("research.docketNumber"), typed.docketNumber],
              [t("research.citation"), typed.citation],
              [t("research.from"), typed.filedAfter],
              [t("research.to"), typed.filedBefore],
            ]),
          },
        ]
      : [];
  const [form, keepForm] = useKeptState<SearchForm>("research:form", newForm, typedNotSearched, typedSearch);
  // What the next change starts from: several may come before the screen is drawn again.
  const formNow = useRef(form);
  const change = (patch: Partial<SearchForm>) => {
    formNow.current = { ...formNow.current, ...patch };
    keepForm(formNow.current);
  };
  const { mode, query, caseName, docketNumber, citation, filedAfter, filedBefore, order, localSort, courts, categories } = form;
  const setQuery = (value: string) => change({ query: value });
  const setCaseName = (value: string) => change({ caseName: value });
  const setDocketNumber = (value: string) => change({ docketNumber: value });
  const setCitation = (value: string) => change({ citation: value });
  const setFiledAfter = (value: string) => change({ filedAfter: value });
  const setFiledBefore = (value: string) => change({ filedBefore: value });
  const setCategories = (value: string[]) => change({ categories: value });
  const [catalogue, setCatalogue] = useState<CategoryCatalogue>({ cats: [], groups: [] });
  const [courtGroups, setCourtGroups] = useState<CourtGroup[]>([]);
  const [courtsLoading, setCourtsLoading] = useState(true);
  const [courtsError, setCourtsError] = useState<string | null>(null);
  const [courtsAttempt, setCourtsAttempt] = useState(0);
  const [hasToken, setHasToken] = useState<boolean | null>(null);
  const [tokenNeeded, setTokenNeeded] = useState(false);
  const [results, keepResults] = useKeptState<Results>("research:results", noResults);
  const resultsNow = useRef(results);
  const changeResults = (patch: Partial<Results> | ((old: Results) => Partial<Results>)) => {
    const old = resultsNow.current;
    resultsNow.current = { ...old, ...(typeof patch === "function" ? patch(old) : patch) };
    keepResults(resultsNow.current);
  };
  const { opinions: opinionResults, dockets: docketResults, count, next, kind: resultKind } = results;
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
  // The result whose view was opened from the list: the list gives focus back to it when the
  // view is left (see takeLeftView).
  const [opened, setOpened] = useState<View | null>(null);
  const [usageRefresh, setUsageRefresh] = useState(0);
  const searchSeq = useRef(0);
  const clusterSeq = useRef(0);

  // The catalogues are asked for once, when the search is first shown; the courts again on retry.
  useLoad(() => researchApi.categories(), ([cats, groups]) => setCatalogue({ cats, groups }), null, []);
  useLoad(
    () => researchApi.settings(),
    (answer) => setHasToken(answer.has_token === true),
    () => setHasToken(false),
    [],
  );
  useLoad(
    () => {
      setCourtsLoading(true);
      setCourtsError(null);
      return researchApi.courts();
    },
    (groups) => {
      setCourtGroups(groups);
      setCourtsLoading(false);
      if (!formNow.current.courtsTouched && spanish) {
        const pr = groups.find((group) => group.key === PUERTO_RICO);
        change({ courts: pr ? [...new Set(pr.courts.map((court) => court.id))] : [] });
      }
    },
    (failure) => {
      setCourtsLoading(false);
      setCourtsError(errorText(failure));
      if (wantsToken(failure)) setTokenNeeded(true);
    },
    [courtsAttempt],
  );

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
      setOpened(null);
      clusterSeq.current++;
      change({ searched: typedTexts(formNow.current) });
    }
    try {
      const answer = await researchApi.search(params(more ? next : null));
      if (seq !== searchSeq.current) return;
      const found = { count: answer.count ?? null, next: answer.next ?? null, kind: answer.kind };
      if (answer.kind === "opinions") {
        const hits = answer.results;
        changeResults((old) => ({ ...found, opinions: more ? [...old.opinions, ...hits] : hits, dockets: more ? old.dockets : [] }));
      } else {
        const hits = answer.results;
        changeResults((old) => ({ ...found, dockets: more ? [...old.dockets, ...hits] : hits, opinions: more ? old.opinions : [] }));
      }
      setTokenNeeded(false);
    } catch (failure) {
      if (seq !== searchSeq.current) return;
      setError(errorText(failure));
      if (wantsToken(failure)) setTokenNeeded(true);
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

  const forgetLeftView = useCallback(() => setOpened(null), []);

  const back = () => {
    clusterSeq.current++;
    setViewStack((stack) => stack.slice(0, -1));
  };

  const chooseMode = (choice: SearchMode) => {
    if (choice === mode) return;
    // A list and its cursor belong to the mode that asked: another mode starts afresh, and a
    // late answer of the old one is dropped.
    searchSeq.current++;
    clusterSeq.current++;
    change({ mode: choice });
    setError(null);
    changeResults(noResults);
    setViewStack([]);
    setOpened(null);
    setSearching(false);
  };

  const chooseOrder = (value: string) => {
    if (value === "court" || value === "name") change({ localSort: value });
    else change({ localSort: "server", order: value });
  };

  const chooseCourts = (ids: string[]) => {
    change({ courtsTouched: true, courts: ids });
  };

  const tokenSaved = (has: boolean) => {
    setHasToken(has);
    if (has) setTokenNeeded(false);
  };

  return {
    mode,
    chooseMode,
    form: { query, setQuery, caseName, setCaseName, docketNumber, setDocketNumber, citation, setCitation },
    dates: { filedAfter, setFiledAfter, filedBefore, setFiledBefore },
    order,
    localSort,
    chooseOrder,
    courts,
    chooseCourts,
    categories,
    setCategories,
    catalogue,
    courtGroups,
    courtsLoading,
    courtsError,
    retryCourts: () => setCourtsAttempt((n) => n + 1),
    hasToken,
    tokenNeeded,
    tokenSaved,
    opinionResults,
    docketResults,
    count,
    next,
    resultKind,
    searching,
    error,
    landing,
    usageRefresh,
    runSearch,
    top: viewStack.at(-1),
    depth: viewStack.length,
    open: (view: View) => {
      setViewStack([view]);
      setOpened(view);
    },
    /** The result whose view was just left for the list, if any; answered once. */
    leftView: viewStack.length === 0 ? opened : null,
    forgetLeftView,
    back,
    followCitation,
  };
}

export type ResearchSearchState = ReturnType<typeof useResearchSearch>;
