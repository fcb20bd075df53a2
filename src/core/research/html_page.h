// A saved item as one stand-alone HTML page (for the archive export): its quotes and notes,
// then the opinion texts or the docket's filings, with the style sheet inline. The page runs
// nothing: a Content-Security-Policy forbids scripts and outside resources, the stored opinion
// HTML is cleaned again, and the item's link is written only when it is still a site path.
#pragma once

#include <string>
#include <string_view>

#include "core/research/items.h"
#include "core/research/link_rules.h"

namespace pendrel::research {

// "&" "<" ">" and the quotation mark as entities, in that order; the apostrophe stays.
std::string escape_html(std::string_view text);

// The page, in English when `english`, else in Spanish (only the two section headings change).
// `site` is the case-law service's site address that the item's stored path is appended to.
// Reads only `detail`; never fails.
std::string research_item_html(const ResearchItemDetail& detail, bool english,
                               std::string_view site = kResearchSite);

}  // namespace pendrel::research
