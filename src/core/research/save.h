// Saving a found opinion or docket into an archive or one of its cases, with a snapshot of the
// hit (the content) so that it reads offline. One live item per place, kind and source id: the
// same hit saved again into the same place answers the item saved first. Also the text checks
// and the optional work session shared by every change of saved research.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"
#include "core/research/items.h"

namespace pendrel::research {

// The item as the save commands hand it over (texts untrimmed).
struct NewResearchItem {
  std::string source_id;
  std::string title;
  std::optional<std::string> citation;
  std::optional<std::string> court;
  std::optional<std::string> court_id;
  std::optional<std::string> date_filed;
  std::optional<std::string> docket_number;
  std::optional<std::string> url;
  nlohmann::json content;  // stored as compact JSON, keys in ascending order
  ResearchKind kind = ResearchKind::Opinion;
};

inline constexpr std::size_t kMaxContentBytes = 20 * 1024 * 1024;

// Trimmed of Unicode white space; limits count characters. Validation "text is required"
// (required and empty), "text is too long" (over the limit).
std::string check_research_text(std::string_view text, std::size_t limit, bool required);
// None for absent or empty after trimming; otherwise as check_research_text.
std::optional<std::string> check_optional_research_text(const std::optional<std::string>& text,
                                                        std::size_t limit);

// The current work session when it is open on this live archive, else none. The archive's
// not_found "archive", locked and database errors pass through; nothing about the session does.
std::optional<std::string> current_session_on_archive(const cases::Access& access, std::string_view archive_id);

// The id of the live item saved with these keys (an absent case matches items without one).
std::optional<std::string> find_saved_duplicate(db::Db& db, std::string_view archive_id,
                                                const std::optional<std::string>& case_id,
                                                std::string_view kind, std::string_view source_id);

// Checks, stores the item and its research_saved entry in one transaction, and answers its
// detail; or answers the duplicate unchanged, writing nothing. The archive id and case id are
// used as received. AppError not_found ("archive", "case"), validation, locked, database.
ResearchItemDetail save_research_item(const cases::Access& access, std::string_view archive_id,
                                      const std::optional<std::string>& case_id, const NewResearchItem& item);

// The jobs of the two save commands: the same work, one per command.
ResearchItemDetail save_opinion_job(const cases::Access& access, std::string_view archive_id,
                                    const std::optional<std::string>& case_id, const NewResearchItem& item);
ResearchItemDetail save_docket_job(const cases::Access& access, std::string_view archive_id,
                                   const std::optional<std::string>& case_id, const NewResearchItem& item);

// The snapshot as stored: compact, keys in ascending byte order. AppError serialization when a
// text is not valid UTF-8.
std::string content_json_text(const nlohmann::json& content);

}  // namespace pendrel::research
