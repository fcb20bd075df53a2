// Notes of an archive, in general or under one of its cases. The note row holds the current
// text; every saved version, the first included, is an append-only note_revision row stamped
// with the work session it was written in. Deleted notes keep their revisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"
#include "core/search/case_filter.h"

namespace pendrel::cases {

struct Note {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;
  std::string body;
  std::string created_at;
  std::string updated_at;
  std::int64_t revision_count = 0;
};

struct NoteRevision {
  std::string id;
  std::string note_id;
  std::string session_id;
  std::string body;
  std::string created_at;
};

inline constexpr std::size_t kNoteBodyLimit = 100000;

// One live note; AppError not_found "note".
Note read_note(db::Db& db, std::string_view note_id);

// Each needs the work session open on the note's archive and logs one entry with the
// revision's id. The body is trimmed ("body is required", "body is too long" beyond 100,000
// characters). An update whose trimmed body equals the stored one writes nothing and answers
// the note as it was.
Note create_note(const Access& access, std::string_view archive_id, const std::optional<std::string>& case_id,
                 std::string_view body);
Note update_note(const Access& access, std::string_view note_id, std::string_view body);
void delete_note(const Access& access, std::string_view note_id);

// Live notes of the archive within the filter, most recently changed first (then greater id).
std::vector<Note> list_notes_of_archive(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter);
// Every version of the note, oldest first; also for a deleted note. An unknown id gives none.
std::vector<NoteRevision> note_revisions(db::Db& db, std::string_view note_id);

nlohmann::ordered_json note_to_json(const Note& note);
nlohmann::ordered_json note_revision_to_json(const NoteRevision& revision);

}  // namespace pendrel::cases
