// The hits of a research search, opinions or dockets, each a button that opens its view.

import { useTranslation } from "react-i18next";
import { courtLabel } from "./catalogue";
import { formatFiledDate } from "./citation";
import type { DocketHit, OpinionHit, SearchKind } from "./hits";
import type { View } from "./useResearchSearch";

export interface SearchHitsProps {
  kind: SearchKind;
  shownOpinions: OpinionHit[];
  shownDockets: DocketHit[];
  onOpen: (view: View) => void;
}

const dotted = (parts: (string | null | false | undefined)[]) => parts.filter(Boolean).join(" · ");

export function SearchHits({ kind, shownOpinions, shownDockets, onOpen }: SearchHitsProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const date = (value: string) => formatFiledDate(value, language);
  return (
    <>
    {kind === "opinions"
      ? shownOpinions.map((hit) => (
          <button
            key={hit.cluster_id}
            type="button"
            className="block w-full cursor-pointer rounded-xl border border-slate-200 bg-white p-3 text-left hover:bg-brand-50"
            data-opinion-hit={hit.cluster_id}
            onClick={() => onOpen({ type: "opinion", hit })}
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
            onClick={() => onOpen({ type: "docket", hit })}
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
    </>
  );
}
