#include "core/reports/report_cache.h"

#include <sqlite3.h>

#include <algorithm>

namespace pendrel::reports {

namespace {

struct Entry {
  std::string key;
  DataState state;
  std::shared_ptr<const ReportSummary> summary;
};

// The summaries of one connection, attached to it as its client data: SQLite deletes them when
// the connection closes, so a connection opened later, even at the same address, has none. A
// connection is used by one thread at a time, and so are they.
using Entries = std::vector<Entry>;
constexpr const char* kClientDataName = "pendrel.report_summaries";

Entries* entries_of(db::Db& db) { return static_cast<Entries*>(sqlite3_get_clientdata(db.handle(), kClientDataName)); }

}  // namespace

std::optional<DataState> data_state(db::Db& db) {
  if (db.in_transaction()) return std::nullopt;
  db::Stmt version = db.prepare("PRAGMA data_version");
  if (!version.step()) return std::nullopt;
  return DataState{sqlite3_total_changes64(db.handle()), version.column_int64(0)};
}

std::shared_ptr<const ReportSummary> cached_summary(db::Db& db, const std::string& key, const DataState& state) {
  const Entries* entries = entries_of(db);
  if (entries == nullptr) return nullptr;
  for (const Entry& e : *entries) {
    if (e.key == key && e.state == state) return e.summary;
  }
  return nullptr;
}

void keep_summary(db::Db& db, const std::string& key, const DataState& state,
                  std::shared_ptr<const ReportSummary> summary) {
  Entries* entries = entries_of(db);
  if (entries == nullptr) {
    entries = new Entries;
    // On failure SQLite has deleted them already: nothing is kept then.
    if (sqlite3_set_clientdata(db.handle(), kClientDataName, entries,
                               [](void* p) { delete static_cast<Entries*>(p); }) != SQLITE_OK) {
      return;
    }
  }
  // Summaries counted at another state can never be served again.
  std::erase_if(*entries, [&](const Entry& e) { return e.key == key || !(e.state == state); });
  if (entries->size() >= kCachedSummaries) entries->erase(entries->begin());
  entries->push_back(Entry{key, state, std::move(summary)});
}

}  // namespace pendrel::reports
