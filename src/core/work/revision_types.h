// The practice's types of work: eight installed with the database, more created on the rates
// screen. A type is never removed; one no longer offered is made inactive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/billing/records.h"
#include "core/db/db.h"
#include "core/work/work_state.h"

namespace pendrel::work {

using billing::RevisionType;

// What save_revision_type receives: a null id creates a type, a text id names one to change.
struct RevisionTypeInput {
  std::optional<std::string> id;
  std::string name_es;
  std::string name_en;
  billing::Pricing pricing = billing::Pricing::Hourly;
  std::int64_t rate_cents = 0;
  bool active = true;
};

// The types ordered by sort_order, then name_es (byte order); only the active ones unless
// `include_inactive`. AppError database.
std::vector<RevisionType> query_revision_types(db::Db& db, bool include_inactive);
// The type with that id, active or not; AppError not_found("revision_type").
RevisionType read_revision_type(db::Db& db, std::string_view id);

// Checks the input (names 1-100 characters after trimming, rate 0-100000000), then creates or
// changes the type and logs revision_type_saved in one transaction; answers the stored type.
// Validation comes before locked. A text id that no type has is not_found("revision_type").
RevisionType save_revision_type(const WorkState& state, const RevisionTypeInput& input);

// {id, name_es, name_en, pricing, rate_cents, sort_order, active} in that order.
nlohmann::ordered_json revision_type_to_json(const RevisionType& type);

}  // namespace pendrel::work
