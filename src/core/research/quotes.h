// Quotes of a saved item: a passage with the lawyer's note. The quote row holds the current
// note; every version of the note, the first included, is an append-only revision row. None of
// these needs an open work session; the current one is recorded when it is on the item's
// archive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/research/items.h"

namespace pendrel::research {

inline constexpr std::size_t kQuoteLimit = 20000;
inline constexpr std::size_t kNoteLimit = 20000;
inline constexpr std::size_t kOpinionIdLimit = 40;

struct ResearchQuoteRevision {
  std::string id;
  std::string note;
  std::string created_at;
};

struct QuoteWithItem {
  ResearchQuote quote;
  ResearchItem item;
};

// The live quote (not_found "quote") of a live item (not_found "research item").
QuoteWithItem read_quote_with_item(db::Db* db, std::string_view quote_id);

// BLAKE3 of the bytes as 64 lower-case hexadecimal digits.
std::string hash_hex_string(std::string_view text);

// Stores the trimmed quote and note with the note's first revision and a research_quote_added
// entry carrying the quote's hash; answers the new quote.
ResearchQuote add_research_quote(const cases::Access& access, std::string_view item_id,
                                 const std::optional<std::string>& opinion_id, std::string_view quote,
                                 std::string_view note);
// A note equal (after trimming) to the stored one answers the quote unchanged and writes
// nothing; otherwise stores it with one more revision and a research_quote_updated entry.
ResearchQuote update_research_quote(const cases::Access& access, std::string_view quote_id, std::string_view note);
// Soft-deletes the quote (its revisions stay) and logs research_quote_deleted.
void delete_research_quote(const cases::Access& access, std::string_view quote_id);

// Every note version of the quote, newest first (then the greater id); also for a deleted or
// unknown quote (none). `db` null: AppError locked.
std::vector<ResearchQuoteRevision> research_quote_revisions(db::Db* db, std::string_view quote_id);

nlohmann::ordered_json research_quote_revision_to_json(const ResearchQuoteRevision& revision);

}  // namespace pendrel::research
