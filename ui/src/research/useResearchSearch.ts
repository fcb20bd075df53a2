// The research search's state: the form as typed, the catalogues of courts and case types,
// whether a service token is kept, the results of the latest search with its cursor, and the
// stack of views opened from them. Only the answer of the latest search, page or followed
// citation is taken; older ones that arrive late are dropped.

import { useCallback, useEffect, useRef, useState } from "react";
import { isCommandError, researchApi, type SearchParams } from "../api";
import { useErrorText } from "../errors/useErrorText";
import { useLoad } from "../kit";
import { PUERTO_RICO, type CategoryCatalogue, type CourtGroup } from "./catalogue";
import type { DocketHit, LocalSort, OpinionHit, SearchKind } from "./hits";

export type SearchMode = "opinions" | "recap" | "pr";

export type View = { type: "opinion"; hit: OpinionHit } | { type: "docket"; hit: DocketHit };

/** A failure that says the service wants a token. */
function wantsToken(failure: unknown): boolean {
  return isCommandError(failure) && failure.code === "source_auth";
}

export function useResearchSearch(language: string) {
  const errorText = useErrorText();
  const spanish = language.startsWith("es");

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
  const [courtsAttempt, setCourtsAttempt] = useState(0);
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
      if (!courtsTouched.current && spanish) {
        const pr = groups.find((group) => group.key === PUERTO_RICO);
        setCourts(pr ? [...new Set(pr.courts.map((court) => court.id))] : []);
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
    setMode(choice);
    setError(null);
    setOpinionResults([]);
    setDocketResults([]);
    setCount(null);
    setNext(null);
    setResultKind(null);
    setViewStack([]);
    setOpened(null);
    setSearching(false);
  };

  const chooseOrder = (value: string) => {
    if (value === "court" || value === "name") setLocalSort(value);
    else {
      setLocalSort("server");
      setOrder(value);
    }
  };

  const chooseCourts = (ids: string[]) => {
    courtsTouched.current = true;
    setCourts(ids);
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
