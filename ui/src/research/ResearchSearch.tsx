// The research tab's search: the service token when one is wanted, the three modes, the form
// and its results, and the opinion or docket view opened from them (over the results, with a
// way back).

import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, Card } from "../kit";
import { DocketView } from "./DocketView";
import { sortLocally } from "./hits";
import { OpinionView } from "./OpinionView";
import { PrSourcePanel } from "./PrSourcePanel";
import type { ResearchSaveTarget } from "./ResearchTab";
import { SearchForm } from "./SearchForm";
import { SearchHits } from "./SearchHits";
import { CourtListenerTokenForm } from "./TokenForm";
import { useResearchSearch } from "./useResearchSearch";

export type { SearchMode } from "./useResearchSearch";

export interface ResearchSearchProps {
  target?: ResearchSaveTarget;
}

/** The form that finds case law and dockets, its results and the views they open. */
export function ResearchSearch({ target }: ResearchSearchProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const s = useResearchSearch(language);
  const root = useRef<HTMLDivElement>(null);

  // Back from an opinion or a docket, focus returns to the result that opened it, where the
  // lawyer left the list (the search field takes it only when the result is gone).
  const left = s.leftView;
  const { forgetLeftView } = s;
  useLayoutEffect(() => {
    if (left === null) return;
    const selector =
      left.type === "opinion"
        ? `[data-opinion-hit="${CSS.escape(left.hit.cluster_id)}"]`
        : `[data-docket-hit="${CSS.escape(left.hit.docket_id)}"]`;
    const place = root.current;
    (place?.querySelector<HTMLElement>(selector) ?? place?.querySelector<HTMLElement>('[data-field="query"]'))?.focus();
    forgetLeftView();
  }, [left, forgetLeftView]);

  const top = s.top;
  if (top?.type === "opinion") {
    return (
      <OpinionView
        key={`${s.depth}-${top.hit.cluster_id}`}
        hit={top.hit}
        target={target}
        onBack={s.back}
        onCitation={s.followCitation}
      />
    );
  }
  if (top?.type === "docket") {
    return <DocketView key={`${s.depth}-${top.hit.docket_id}`} hit={top.hit} target={target} onBack={s.back} />;
  }

  const shownOpinions = sortLocally(s.opinionResults, s.localSort, language);
  const shownDockets = sortLocally(s.docketResults, s.localSort, language);
  const loaded = s.resultKind === "opinions" ? s.opinionResults.length : s.docketResults.length;
  const countLine =
    (s.count !== null ? t("research.results", { count: s.count }) : t("research.resultsShown", { count: loaded })) +
    (s.localSort !== "server" ? ` · ${t("research.sortedLocally")}` : "");

  return (
    <div ref={root} className="space-y-4" data-research-search="">
      {(s.tokenNeeded || s.hasToken === false) && s.mode !== "pr" ? (
        <Card>
          <div data-token-box="">
            <h2 className="mb-2 font-semibold text-brand-900">
              {s.tokenNeeded ? t("research.tokenNeeded") : t("research.tokenSuggested")}
            </h2>
            <CourtListenerTokenForm
              compact
              onSaved={s.tokenSaved}
            />
          </div>
        </Card>
      ) : null}
      <div role="tablist" className="flex flex-wrap gap-2">
        {(["opinions", "recap", "pr"] as const).map((choice) => (
          <Button
            key={choice}
            role="tab"
            aria-selected={s.mode === choice}
            variant={s.mode === choice ? "primary" : "secondary"}
            data-mode={choice}
            onClick={() => s.chooseMode(choice)}
          >
            {t(`research.modes.${choice}`)}
          </Button>
        ))}
      </div>
      {s.mode === "pr" ? (
        <PrSourcePanel target={target} />
      ) : (
        <>
          <SearchForm s={s} />
          <div ref={s.landing} className="scroll-mt-[calc(var(--topbar-h,4rem)+1rem)]" data-search-landing="" />
          {/* A screen reader says what a live region changes to, not one that appears with its
              text: this one is there from the start and takes the count of each answer. */}
          <p role="status" className="sr-only" data-search-announce="">
            {s.resultKind !== null && !s.searching ? countLine : ""}
          </p>
          {s.error !== null ? (
            <div data-search-error="">
              <Alert kind="error">{s.error}</Alert>
            </div>
          ) : null}
          {s.resultKind !== null && !s.searching ? (
            <div className="space-y-2" data-results={s.resultKind}>
              <p className="text-sm text-slate-600" data-count-line="">
                {countLine}
              </p>
              <SearchHits kind={s.resultKind} shownOpinions={shownOpinions} shownDockets={shownDockets} onOpen={s.open} />
              {loaded === 0 && s.error === null ? (
                <Card>
                  <p className="text-slate-600" data-no-results="">
                    {t("research.noResults")}
                  </p>
                </Card>
              ) : null}
              {s.next !== null ? (
                <Button variant="secondary" data-action="more" onClick={() => void s.runSearch(true)}>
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
