// Readers of the service's cluster, docket and usage answers, and the file name of a
// downloaded PDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "research/hits.h"

namespace pendrel::research {

// The digits after "/<segment>/" in a URL, up to the next "/" or the end; none when empty or
// not all digits.
std::optional<std::string> url_id_after(std::string_view url, std::string_view segment);
// "volume reporter page", cleaned; none when one of the three is missing.
std::optional<std::string> citation_text(const nlohmann::json& entry);
// The opinion id of one sub_opinions entry (a URL text).
std::optional<std::string> sub_opinion_id(const nlohmann::json& entry);

// The docket a cluster names ("docket_id", else the "docket" URL), passed through the id
// check; none when there is none or it is refused.
std::optional<std::string> cluster_docket_id(const nlohmann::json& cluster);
// The court id of a docket answer: "court_id", else the part of the "court" URL after
// "/courts/"; "" when neither gives one.
std::string docket_court_id(const nlohmann::json& docket);
// The cluster as an opinion hit; `docket` is the docket answer when one was fetched.
OpinionHit cluster_hit(const std::string& cluster_id, const nlohmann::json& cluster,
                       const nlohmann::json* docket);

struct UsageRow {
  std::string rate;
  std::int64_t used = 0;
  std::int64_t limit = 0;
  std::int64_t remaining = 0;
  std::int64_t window_seconds = 0;
  std::optional<std::string> reset_at;
};
struct Usage {
  std::vector<UsageRow> rows;
  std::optional<std::string> membership;
};
Usage read_usage(const nlohmann::json& answer);
// The smallest positive per-minute limit among the rows, at most 60; none without one.
std::optional<std::size_t> per_minute_limit(const std::vector<UsageRow>& rows);
nlohmann::ordered_json usage_json(const Usage& usage, std::optional<std::uint64_t> paused_for);

// A file name made of a title: letters, digits and " .,-_()" kept (anything else a space),
// spaces collapsed, at most 90 characters, trailing full stops removed, ".pdf" added;
// "documento.pdf" when nothing is left.
std::string pdf_file_name(std::string_view title);

}  // namespace pendrel::research
