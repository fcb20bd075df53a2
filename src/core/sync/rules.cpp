/*
 * Holds the list of synced tables as data and looks rules up in it by table name. The list is
 * built on first use and then shared, so callers get views and pointers into one lasting copy.
 * Version expressions are SQL fragments that run inside a SELECT on the rule's own table.
 */
#include "core/sync/rules.h"

namespace pendrel::sync {

namespace {

// The later of both times. SQLite's max() with several arguments is NULL if one of them is, so a
// missing deletion time becomes an empty text, which sorts lowest.
constexpr std::string_view kDeletedVersion = "max(updated_at, coalesce(deleted_at, ''))";

std::vector<SyncTableRule> build_rules() {
  using K = TableKind;
  // The details tables have no time of their own and borrow the archive's, so an edit there needs
  // the archive's updated_at to move for its version to move.
  return {
      {K::Versioned, "profile", {"id"}, "updated_at", {}},
      {K::Versioned, "app_setting", {"key"}, "updated_at", {}},
      {K::Versioned, "revision_type", {"id"}, "updated_at", {}},
      {K::Versioned, "field_default", {"key"}, "updated_at", {}},
      {K::Versioned, "template", {"id"}, kDeletedVersion, {}},
      {K::Versioned, "person_details", {"archive_id"},
       "(SELECT a.updated_at FROM archive a WHERE a.id = person_details.archive_id)", {}},
      {K::Versioned, "entity_details", {"archive_id"},
       "(SELECT a.updated_at FROM archive a WHERE a.id = entity_details.archive_id)", {}},
      {K::Versioned, "archive", {"id"}, kDeletedVersion, {}},
      {K::Versioned, "archive_field_value", {"archive_id", "key"}, "updated_at", {}},
      {K::Versioned, "legal_case", {"id"}, kDeletedVersion, {}},
      {K::Versioned, "session", {"id"},
       "max(last_heartbeat_at, coalesce(closed_at, ''), coalesce((SELECT max(r.edited_at) FROM "
       "session_revision r WHERE r.session_id = session.id), ''))",
       {{"session_line", "session_id"}}},
      {K::AppendOnly, "session_revision", {"id"}, {}, {}},
      {K::Versioned, "note", {"id"}, kDeletedVersion, {}},
      {K::AppendOnly, "note_revision", {"id"}, {}, {}},
      {K::Versioned, "document", {"id"}, kDeletedVersion, {}},
      {K::AppendOnly, "document_revision", {"id"}, {}, {}},
      {K::Versioned, "attachment", {"id"}, kDeletedVersion, {}},
      {K::Versioned, "annotation", {"id"}, kDeletedVersion, {}},
      {K::AppendOnly, "annotation_revision", {"id"}, {}, {}},
      {K::Versioned, "research_item", {"id"}, kDeletedVersion, {}},
      {K::Versioned, "research_quote", {"id"}, kDeletedVersion, {}},
      {K::AppendOnly, "research_quote_revision", {"id"}, {}, {}},
      {K::Versioned, "case_summary", {"id"}, "max(created_at, coalesce(deleted_at, ''))", {}},
      {K::ActivityLog, "event_log", {"seq"}, {}, {}},
  };
}

}  // namespace

std::span<const SyncTableRule> sync_table_rules() {
  // Never changed or freed while the program runs, which keeps the pointers from find_rule valid.
  static const std::vector<SyncTableRule> rules = build_rules();
  return rules;
}

const SyncTableRule* find_rule(std::string_view table) {
  for (const SyncTableRule& rule : sync_table_rules()) {
    if (rule.table == table) return &rule;
  }
  return nullptr;
}

}  // namespace pendrel::sync
