// The court list carried in the program (assets/courts.json: every court of the case-law
// service) and the court catalogue built from it for the search's court filters: the courts
// grouped by state, territory, federal and other, each with a coarse level. Both are built
// once, on first use, and shared read-only afterwards.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pendrel::research {

struct RawCourt {
  std::string id;
  std::string name;
  std::string citation;
  std::string system;
  std::string type;
  std::string level;
  std::string location;
  bool current = false;
};

struct CourtEntry {
  std::string id;
  std::string name;
  std::string short_name;
  std::string citation;
  std::string level;
  bool in_use = false;
};

struct CourtGroup {
  std::string key;
  std::string kind;  // "state", "territory", "federal", "other"
  std::vector<CourtEntry> courts;
};

// Parses a court list; throws std::runtime_error ("missing field `name`", "duplicate field").
std::vector<RawCourt> parse_court_list(std::string_view text);
// The program's court list, parsed on the first call (a defective list ends the program).
std::span<const RawCourt> court_list();
// The name of the court with this id in the program's list, or the id itself.
std::string court_name(std::string_view court_id);

std::vector<CourtGroup> build_court_catalogue(std::span<const RawCourt> courts);
// The catalogue of the program's list, built on the first call.
const std::vector<CourtGroup>& court_catalogue();
nlohmann::ordered_json court_catalogue_json(const std::vector<CourtGroup>& catalogue);

}  // namespace pendrel::research
