// The numbered cases (matters) of an archive, the guard of every item filed under a case, and
// the timeline of their statuses read from the activity log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"

namespace pendrel::cases {

// Always listed in this order.
enum class CaseStatus { Open, Pending, OnHold, Closed };

std::string_view case_status_text(CaseStatus status);
// "pending", "on_hold", "closed" exactly; every other stored text reads as open.
CaseStatus parse_case_status(std::string_view text);
// The four texts exactly (what a command accepts); nullopt otherwise.
std::optional<CaseStatus> read_case_status(std::string_view text);

struct Case {
  std::string id;
  std::string archive_id;
  // A number; damaged when the row holds a value of another type there (written before values
  // were checked), which no case is ever given again.
  db::Figure number;
  std::string title;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  CaseStatus status = CaseStatus::Open;
  std::string opened_on;                 // UTC date of creation, YYYY-MM-DD
  std::optional<std::string> closed_on;  // UTC date the case last entered closed
  std::string created_at;
  std::string updated_at;
  std::int64_t note_count = 0;      // live notes filed under the case
  std::int64_t document_count = 0;  // live documents filed under the case
};

struct CaseInput {
  std::string title;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  CaseStatus status = CaseStatus::Open;
};

inline constexpr std::size_t kCaseTitleLimit = 200;
inline constexpr std::size_t kCaseDescriptionLimit = 5000;

// Trimmed title (validation "title is required" / "text is too long" over 200 characters),
// description of more than 5000 characters as received refused ("text is too long"), then
// reference and description trimmed, empty ones absent.
CaseInput normalize_case_input(const CaseInput& input);

// The archive's live cases by number (an unknown archive gives none).
std::vector<Case> list_cases_of_archive(db::Db& db, std::string_view archive_id);
// One live case; AppError not_found "case".
Case read_case(db::Db& db, std::string_view case_id);
// Passes for no case id, or an id of a live case of this archive; not_found "case" for no
// live case, validation "case belongs to another archive" for a case of another archive.
void require_case_in_archive(db::Db& db, std::string_view archive_id, const std::optional<std::string>& case_id);

// Each needs the work session open on the case's archive and logs one entry.
Case create_case(const Access& access, std::string_view archive_id, const CaseInput& input);
Case update_case(const Access& access, std::string_view case_id, const CaseInput& input);
// Refused with validation "case is not empty" while live notes, documents, attachments or
// research items are filed under the case.
void delete_case(const Access& access, std::string_view case_id);

// One entry of an archive's case status timeline; `from` is absent for a creation.
struct CaseStatusChange {
  std::string case_id;
  std::string at;
  std::optional<CaseStatus> from;
  CaseStatus to = CaseStatus::Open;
};

// Newest first (time, then log sequence, descending), kept also for deleted cases. Entries
// whose payload does not state the new status are left out.
std::vector<CaseStatusChange> case_status_history(db::Db& db, std::string_view archive_id);

nlohmann::ordered_json case_to_json(const Case& c);
nlohmann::ordered_json case_status_change_to_json(const CaseStatusChange& change);

// Reads the `input` record of create_case and update_case; throws std::invalid_argument with
// the reason ("missing field `title`", "unknown variant `Open`, expected one of `open`, ...").
CaseInput read_case_input(const nlohmann::json& value);

}  // namespace pendrel::cases
