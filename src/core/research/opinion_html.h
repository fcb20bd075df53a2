// The HTML of court opinions: the profile a fetched opinion is cleaned with, and the stricter
// cleaning applied again to a stored opinion whenever it is shown or written into a page. A
// stored snapshot may come from another computer (sync, a restored backup), so what it holds
// is never trusted to have been cleaned.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/sanitizer/html_sanitizer.h"

namespace pendrel::research {

// A few text-formatting elements, ids prefixed "op-", no address with a scheme, and
// rewrite_opinion_link as the attribute rule.
sanitizer::Profile opinion_profile();

// The opinion profile's attribute rule: a link to "/opinion/<1-12 digits>..." becomes
// "#cl-<digits>", an in-page anchor "#<1-80 of A-Za-z0-9-_.:>" becomes "#op-<anchor>", any
// other href is removed; a td attribute must be a whole number 1 to 20 (written plainly) or is
// removed; everything else is kept.
sanitizer::AttributeVerdict rewrite_opinion_link(std::string_view element, std::string_view attribute,
                                                 std::string_view value);

// The same elements and attributes as the opinion profile, for HTML that was already cleaned:
// a link survives only as "#cl-<digits>" or "#op-<anchor>", an id not yet under "op-" is put
// there, table cells keep whole numbers 1 to 20, and the plain-text block keeps its class.
// Cleaning an opinion profile's output this way changes nothing.
std::string clean_stored_opinion_html(std::string_view html);

// Cleans, in place, the "html" text of every element of the snapshot's "opinions" array.
void clean_stored_opinions(nlohmann::json& content);

}  // namespace pendrel::research
