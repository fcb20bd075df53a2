// The home screen's list of live archives, optionally of one kind and narrowed by a search
// text, with each archive's figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/archives.h"
#include "core/db/db.h"

namespace pendrel::cases {

struct ArchiveSummary {
  std::string id;
  ArchiveKind kind = ArchiveKind::Person;
  std::string display_name;
  std::optional<std::string> reference;
  std::string updated_at;
  std::optional<std::string> last_opened_at;  // latest readable opened_at of its sessions
  std::int64_t note_count = 0;                // live notes
  std::int64_t session_count = 0;             // every session, open or closed
  db::Figure billed_cents;                    // sum of amount_cents of its sessions
  std::int64_t active_cases = 0;              // live cases not closed
  bool has_photo = false;
};

// The query is trimmed and matched anywhere (LIKE, wildcards escaped, ASCII letters
// case-insensitive) in the archive's name and reference, the searchable details of either kind,
// and the title and reference of its live cases. Most recently opened first; a never-opened
// archive ranks by its updated_at; equal ones by id. The matching archives are read in one
// statement in id order, and their figures in one ordered pass per table (sessions, notes,
// cases) merged with them by archive id, so that every counted row is read once; a search that
// matches few archives reads their figures by one seek per table instead. AppError database on
// failure.
std::vector<ArchiveSummary> list_archives(db::Db& db, const std::optional<std::string>& query,
                                          std::optional<ArchiveKind> kind);

// The statements that read the listed archives (?1 kind text or NULL): every one, and those
// matching a search (?2 a LIKE pattern); and the passes that read their figures. For reading
// their query plans.
std::vector<std::string> archive_list_sqls();
std::vector<std::string> archive_figure_pass_sqls();

nlohmann::ordered_json archive_summary_to_json(const ArchiveSummary& summary);

// The list as compact JSON text, written straight from the records: the same bytes as the dump
// of an array of archive_summary_to_json values (texts that are not UTF-8 get U+FFFD). The home
// screen's list of a large practice is answered this way, without building a value first.
std::string archive_summaries_json_text(const std::vector<ArchiveSummary>& list);

}  // namespace pendrel::cases
