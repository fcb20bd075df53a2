/*
 * Turns a JSON list of courts into sorted groups and writes those groups out as JSON. The embedded
 * list goes through parse_court_list into court_list, and build_court_catalogue then gives each
 * court with a usable id a level and a place in a group. court_list and court_catalogue each keep
 * their result in a function-local static; the second calls the first, so callers need no set-up
 * order. Parsing is all or nothing, while building skips or falls back to "other" for courts it
 * cannot place.
 */
#include "research/courts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/assets/assets.h"
#include "core/util/strict_json.h"

namespace pendrel::research {

namespace {

// Only an absent member gives the empty string. A member that is present with another type, null
// included, throws, so a malformed list is not read as one with blanks.
std::string text_or_empty(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("invalid type for field `") + key + "`");
  return it->get<std::string>();
}

// Compared with a court's location by exact, case-sensitive spelling; the text found here also
// becomes the group key.
constexpr std::array<std::string_view, 51> kStates{
    "Alabama",        "Alaska",         "Arizona",      "Arkansas",     "California",   "Colorado",
    "Connecticut",    "Delaware",       "Florida",      "Georgia",      "Hawaii",       "Idaho",
    "Illinois",       "Indiana",        "Iowa",         "Kansas",       "Kentucky",     "Louisiana",
    "Maine",          "Maryland",       "Massachusetts", "Michigan",    "Minnesota",    "Mississippi",
    "Missouri",       "Montana",        "Nebraska",     "Nevada",       "New Hampshire", "New Jersey",
    "New Mexico",     "New York",       "North Carolina", "North Dakota", "Ohio",        "Oklahoma",
    "Oregon",         "Pennsylvania",   "Rhode Island", "South Carolina", "South Dakota", "Tennessee",
    "Texas",          "Utah",           "Vermont",      "Virginia",     "Washington",   "West Virginia",
    "Wisconsin",      "Wyoming",        "District of Columbia"};
// "Puerto Rico" must stay spelled as in build_court_catalogue, which uses the same key for ca1;
// otherwise its courts would split into two groups.
constexpr std::array<std::string_view, 5> kTerritories{"Puerto Rico", "Guam", "Virgin Islands",
                                                       "Northern Mariana Islands", "American Samoa"};

// Accepts 1 to 20 ASCII letters, digits, underscores or hyphens. The ranges are spelled out so
// that the answer does not depend on the locale.
bool valid_court_id(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The tests run in order, and the id "scotus" wins over whatever type the list gives it. A "trial"
// court is "district" when federal and "trial" otherwise; an "appellate" court whose level is
// "colr" becomes "supreme", the same level as scotus.
std::string level_of(const RawCourt& court) {
  if (court.id == "scotus") return "supreme";
  if (court.type == "ag") return "special";
  if (court.type == "trial") return court.system == "federal" ? "district" : "trial";
  if (court.type == "special") return "special";
  if (court.type == "appellate") return court.level == "colr" ? "supreme" : "appellate";
  if (court.type == "bankruptcy") return "bankruptcy";
  return "other";
}

// The position in the table is the sort order, so moving an entry reorders every group. A level
// outside the table gets 9, which sorts after "other" at 6.
int level_rank(std::string_view level) {
  static constexpr std::array<std::string_view, 7> kLevels{"supreme", "appellate", "district", "bankruptcy",
                                                           "trial",   "special",   "other"};
  for (std::size_t i = 0; i < kLevels.size(); ++i) {
    if (kLevels[i] == level) return static_cast<int>(i);
  }
  return 9;
}

// Matches "ca" followed by digits only: "ca1" and "ca11" pass, "cal" does not. The length test is
// needed because all_of is true for an empty range, so a bare "ca" would pass. "cadc" and "cafc"
// end in letters and are therefore named outright.
bool federal_by_id(std::string_view id) {
  if (id == "scotus" || id == "cadc" || id == "cafc") return true;
  if (id.size() < 3 || !id.starts_with("ca")) return false;
  return std::all_of(id.begin() + 2, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The kind is stored only when the key is first seen and ignored afterwards, so callers must pair
// a key with the same kind each time.
void add_court_to_group(std::vector<CourtGroup>& groups, std::string_view key, std::string_view kind,
                        CourtEntry entry) {
  for (auto& group : groups) {
    if (group.key == key) {
      group.courts.push_back(std::move(entry));
      return;
    }
  }
  groups.push_back(CourtGroup{std::string(key), std::string(kind), {std::move(entry)}});
}

}  // namespace

std::vector<RawCourt> parse_court_list(std::string_view text) {
  nlohmann::json value;
  try {
    value = util::parse_json_strict(text);
  } catch (const util::JsonError& e) {
    // Rethrown as runtime_error so that a syntax error reaches the caller as the same type as the
    // checks below.
    throw std::runtime_error(e.what());
  }
  if (!value.is_array()) throw std::runtime_error("expected an array of courts");
  std::vector<RawCourt> courts;
  courts.reserve(value.size());
  for (const auto& object : value) {
    if (!object.is_object()) throw std::runtime_error("expected a court object");
    // text_or_empty would quietly turn a missing id or name into an empty string, so presence is
    // checked first. An empty string still passes here.
    for (const char* key : {"id", "name"}) {
      if (!object.contains(key)) throw std::runtime_error(std::string("missing field `") + key + "`");
    }
    RawCourt court;
    court.id = text_or_empty(object, "id");
    court.name = text_or_empty(object, "name");
    court.citation = text_or_empty(object, "citation");
    court.system = text_or_empty(object, "system");
    court.type = text_or_empty(object, "type");
    court.level = text_or_empty(object, "level");
    court.location = text_or_empty(object, "location");
    // Without this member the court keeps the default, false, and so counts as not in use.
    if (auto it = object.find("current"); it != object.end()) {
      if (!it->is_boolean()) throw std::runtime_error("invalid type for field `current`");
      court.current = it->get<bool>();
    }
    courts.push_back(std::move(court));
  }
  return courts;
}

std::span<const RawCourt> court_list() {
  // The vector is never changed after this initialisation, so the returned span stays valid.
  // Failures are caught inside the lambda, because an exception leaving a static's initialiser
  // would make the next call try again.
  static const std::vector<RawCourt> courts = [] {
    try {
      auto bytes = assets::find("assets/courts.json");
      if (!bytes) throw std::runtime_error("not embedded");
      return parse_court_list(*bytes);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bundled courts.json: %s\n", e.what());
      std::abort();
    }
  }();
  return courts;
}

// Compares ids exactly, including case; if an id occurs twice, the first court in the list gives
// the name.
std::string court_name(std::string_view court_id) {
  for (const auto& court : court_list()) {
    if (court.id == court_id) return court.name;
  }
  return std::string(court_id);
}

// Each court lands in one group, except ca1, which goes into two. The federal test comes first,
// then tribal, then location.
std::vector<CourtGroup> build_court_catalogue(std::span<const RawCourt> courts) {
  std::vector<CourtGroup> groups;
  for (const auto& court : courts) {
    if (!valid_court_id(court.id)) continue;
    // The list has a single name for a court, so it fills both name and short_name.
    CourtEntry entry{court.id, court.name, court.name, court.citation, level_of(court), court.current};
    // The First Circuit hears Puerto Rico's federal appeals: it is listed there as well.
    if (court.id == "ca1") add_court_to_group(groups, "Puerto Rico", "territory", entry);
    // Federal courts tied to one place are not caught here: a federal trial court located in
    // "Texas" goes into the Texas group with level "district".
    if (federal_by_id(court.id) || (court.system == "federal" && court.location == "United States")) {
      add_court_to_group(groups, "federal", "federal", std::move(entry));
      continue;
    }
    if (court.system == "tribal") {
      add_court_to_group(groups, "other", "other", std::move(entry));
      continue;
    }
    std::string location = court.location;
    // Brings the short spellings to the one in kStates; without this, these courts would end up
    // under "other".
    if (location == "Washington D.C." || location == "D.C." || location == "DC") location = "District of Columbia";
    if (std::find(kStates.begin(), kStates.end(), location) != kStates.end()) {
      add_court_to_group(groups, location, "state", std::move(entry));
    } else if (std::find(kTerritories.begin(), kTerritories.end(), location) != kTerritories.end()) {
      add_court_to_group(groups, location, "territory", std::move(entry));
    } else {
      add_court_to_group(groups, "other", "other", std::move(entry));
    }
  }
  // Courts in use come first, whatever their level: a trial court in use precedes a supreme court
  // that is not. Level and then name decide within each half.
  for (auto& group : groups) {
    std::stable_sort(group.courts.begin(), group.courts.end(), [](const CourtEntry& a, const CourtEntry& b) {
      if (a.in_use != b.in_use) return a.in_use;
      int ra = level_rank(a.level), rb = level_rank(b.level);
      if (ra != rb) return ra < rb;
      return a.name < b.name;  // bytewise: std::string compares as unsigned char
    });
  }
  // The comparison is bytewise and capitals sort before small letters, so "federal" and "other"
  // follow every state and territory, even "Wyoming".
  std::stable_sort(groups.begin(), groups.end(), [](const CourtGroup& a, const CourtGroup& b) { return a.key < b.key; });
  return groups;
}

const std::vector<CourtGroup>& court_catalogue() {
  static const std::vector<CourtGroup> catalogue = build_court_catalogue(court_list());
  return catalogue;
}

// ordered_json keeps insertion order, so the order of the assignments below is the order of the
// members in the output.
nlohmann::ordered_json court_catalogue_json(const std::vector<CourtGroup>& catalogue) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& group : catalogue) {
    nlohmann::ordered_json courts = nlohmann::ordered_json::array();
    for (const auto& c : group.courts) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["id"] = c.id;
      entry["name"] = c.name;
      entry["short_name"] = c.short_name;
      entry["citation"] = c.citation;
      entry["level"] = c.level;
      entry["in_use"] = c.in_use;
      courts.push_back(std::move(entry));
    }
    nlohmann::ordered_json g = nlohmann::ordered_json::object();
    g["key"] = group.key;
    g["kind"] = group.kind;
    g["courts"] = std::move(courts);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace pendrel::research
