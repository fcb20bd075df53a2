// Client archives: a person or an entity with the details of its kind. Archives are never
// removed; a deleted one (deleted_at set) reads as absent everywhere.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"

namespace pendrel::cases {

enum class ArchiveKind { Person, Entity };

std::string_view archive_kind_text(ArchiveKind kind);
// "person" or "entity" exactly; nullopt for any other text.
std::optional<ArchiveKind> parse_archive_kind(std::string_view text);

// One live archive row without its photo.
struct ArchiveRow {
  std::string id;
  ArchiveKind kind = ArchiveKind::Person;
  std::string display_name;
  std::optional<std::string> reference;
  std::string status;
  std::string created_at;
  std::string updated_at;
};

// The details of each kind, fields in the column order of their tables.
inline constexpr std::array<std::string_view, 9> kPersonFields = {
    "first_name", "last_name", "id_number", "date_of_birth", "phone",
    "email",      "address",   "occupation", "notes"};
inline constexpr std::array<std::string_view, 10> kEntityFields = {
    "legal_name", "entity_type", "registration_number", "tax_id", "representative_name",
    "representative_title", "phone", "email", "address", "notes"};

struct PersonDetails {
  std::array<std::optional<std::string>, kPersonFields.size()> fields;
  bool operator==(const PersonDetails&) const = default;
};
struct EntityDetails {
  std::array<std::optional<std::string>, kEntityFields.size()> fields;
  bool operator==(const EntityDetails&) const = default;
};

// An archive as read and answered: only the member of the row's kind can be present, and it
// is absent when the archive has no details row.
struct Archive {
  ArchiveRow archive;
  std::optional<PersonDetails> person;
  std::optional<EntityDetails> entity;
};

// What creating and updating receive. Both detail members may be given; the archive's kind
// decides which one is used.
struct ArchiveInput {
  ArchiveKind kind = ArchiveKind::Person;
  std::string display_name;
  std::optional<std::string> reference;
  std::optional<PersonDetails> person;
  std::optional<EntityDetails> entity;
};

inline constexpr std::size_t kDisplayNameLimit = 200;

// The live archive row; AppError not_found "archive" for an unknown or deleted id, database on
// a failing statement. The caller holds the state's lock.
ArchiveRow read_archive_row(db::Db& db, std::string_view id);
// The live archive with the details of its kind.
Archive read_archive(db::Db& db, std::string_view id);

// Creates an archive with its details row and logs "archive_created" (no session needed).
// Checks the display name before anything else; AppError validation, locked, database.
Archive create_archive(const Access& access, const ArchiveInput& input);

// Changes name, reference and the details of the stored kind, and logs "archive_updated" with
// the changed field names in their fixed order. An input equal to what is stored (after
// cleaning) writes nothing and answers the stored archive. Needs the work session open on the
// archive; AppError no_open_session, not_found, validation, locked, database.
Archive update_archive(const Access& access, std::string_view id, const ArchiveInput& input);

// {"archive": {...}, "person": {...}|null, "entity": {...}|null}, every member present.
nlohmann::ordered_json archive_to_json(const Archive& archive);

// Reads the `input` record of create_archive and update_archive: exact snake_case member
// names, unknown members skipped, texts taken unchanged. Throws std::invalid_argument with
// the reason ("missing field `kind`", "unknown variant `Person`, expected `person` or
// `entity`", "invalid type: ... for `phone`") for a value it cannot read.
ArchiveInput read_archive_input(const nlohmann::json& value);

}  // namespace pendrel::cases
