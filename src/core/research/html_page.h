// A saved item as one stand-alone HTML page (for the archive export): its quotes and notes,
// then the opinion texts or the docket's filings, with the style sheet inline. The page runs
// nothing: a Content-Security-Policy forbids scripts and outside resources, the stored opinion
// HTML is cleaned again, and the item's link is written only when it is still a site path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/research/items.h"
#include "core/research/link_rules.h"

namespace pendrel::research {

// The Spanish name of the court with this id, when the program knows one (the interface's own
// Spanish names); nullopt otherwise.
std::optional<std::string_view> spanish_court_name(std::string_view court_id);

// "&" "<" ">" and the quotation mark as entities, in that order; the apostrophe stays.
std::string escape_html(std::string_view text);

// The heading of an opinion of the kind the service gives ("020lead", "lead-opinion"), as the
// interface names it: "Opinion of the Court" / "Opinión del Tribunal"; an unknown kind is an
// "Opinion", and only an opinion without a kind is counted by its `position` from 0 ("Opinion 2").
std::string opinion_kind_label(std::string_view kind, bool english, std::size_t position);

// The page, in English when `english`, else in Spanish (the section and opinion headings change).
// `site` is the case-law service's site address that the item's stored path is appended to.
// Reads only `detail`; never fails.
std::string research_item_html(const ResearchItemDetail& detail, bool english,
                               std::string_view site = kResearchSite);

}  // namespace pendrel::research
