// Change tracking: SQL triggers generated from the table rules write every changed row of a
// synced table into the bookkeeping tables (queue, first base, tombstones), in the writer's own
// transaction. They stay quiet while sync_meta.applying is 1 (a merge is running).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace pendrel::sync {

// The key text of a row in SQL: each key column as CAST({row}.{column} AS TEXT), joined with
// " || char(31) || ". `row` is NEW or OLD.
std::string sync_pk_expression(std::span<const std::string_view> key_columns,
                               std::string_view row);

// The whole trigger set, one CREATE TRIGGER per line, each ending in a line feed, in rule
// order. Reads the column lists of the versioned tables, so it needs the migrated schema.
// Throws db::Error.
std::string generate_sync_trigger_sql(db::Db& db);

// The first 16 lower-case hexadecimal digits of the BLAKE3 hash of the trigger text.
std::string rule_set_id(std::string_view trigger_sql);

// Makes sure the current trigger set is installed: when sync_meta records another set, or the
// number of installed "sync_" triggers differs, drops them all and creates the set anew in one
// transaction, recording its id. Otherwise changes nothing. Throws AppError database (the
// previous set stays on failure).
void install_sync_triggers(db::Db& db);

}  // namespace pendrel::sync
