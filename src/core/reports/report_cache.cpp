#include "core/reports/report_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace pendrel::reports {

namespace {

struct Entry {
  std::string key;
  DataState state;
  std::shared_ptr<const ReportSummary> summary;
};

// The summaries of every connection that has asked for one, by connection. A connection's
// entry is made together with a function registered on it whose destructor SQLite runs when
// the connection closes: that removes the entry before the address can be used again.
struct Cache {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::vector<Entry>> by_connection;
};

Cache& cache() {
  static Cache* instance = new Cache;  // never destroyed: connections may close at exit
  return *instance;
}

// Called when the connection closes.
void forget_connection(void* handle) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.by_connection.erase(static_cast<sqlite3*>(handle));
}

void no_op(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

// The connection's summaries, or null when none were ever kept. Called with the mutex held.
std::vector<Entry>* entries_of(Cache& c, sqlite3* handle) {
  auto it = c.by_connection.find(handle);
  return it == c.by_connection.end() ? nullptr : &it->second;
}

// Registers the function whose destructor forgets the connection. Called without the mutex:
// SQLite runs the destructor at once when the registration fails.
bool watch_connection(sqlite3* handle) {
  return sqlite3_create_function_v2(handle, "pendrel_report_summaries", 0, SQLITE_UTF8, handle, no_op, nullptr,
                                    nullptr, forget_connection) == SQLITE_OK;
}

}  // namespace

std::optional<DataState> data_state(db::Db& db) {
  if (db.in_transaction()) return std::nullopt;
  db::Stmt version = db.prepare("PRAGMA data_version");
  if (!version.step()) return std::nullopt;
  return DataState{sqlite3_total_changes64(db.handle()), version.column_int64(0)};
}

std::shared_ptr<const ReportSummary> cached_summary(db::Db& db, const std::string& key, const DataState& state) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  std::vector<Entry>* entries = entries_of(c, db.handle());
  if (entries == nullptr) return nullptr;
  for (const Entry& e : *entries) {
    if (e.key == key && e.state == state) return e.summary;
  }
  return nullptr;
}

void keep_summary(db::Db& db, const std::string& key, const DataState& state,
                  std::shared_ptr<const ReportSummary> summary) {
  Cache& c = cache();
  bool watched = false;
  {
    std::lock_guard lock(c.mutex);
    watched = entries_of(c, db.handle()) != nullptr;
  }
  // A connection is used by one thread at a time: nobody registers it meanwhile.
  if (!watched && !watch_connection(db.handle())) return;  // nothing is kept then
  std::lock_guard lock(c.mutex);
  std::vector<Entry>& entries = c.by_connection[db.handle()];
  // Summaries counted at another state can never be served again.
  std::erase_if(entries, [&](const Entry& e) { return e.key == key || !(e.state == state); });
  if (entries.size() >= kCachedSummaries) entries.erase(entries.begin());
  entries.push_back(Entry{key, state, std::move(summary)});
}

}  // namespace pendrel::reports
