// Test world of the sync engine: data folders that share one database key, each with its own
// device id, and the transport between them that the cloud sync pass will provide (build,
// copy the file, import, confirm the upload).
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/db/keyed.h"
#include "core/db/migrations.h"
#include "core/eventlog/event_log.h"
#include "core/device/device.h"
#include "core/sync/build.h"
#include "core/sync/import.h"
#include "core/sync/row_access.h"
#include "core/sync/rules.h"
#include "core/sync/triggers.h"
#include "testing/temp_dir.h"

namespace pendrel::sync::test {

namespace fs = std::filesystem;

inline constexpr std::array<std::uint8_t, 32> kKey = {7, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                                      2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
inline constexpr std::array<std::uint8_t, 32> kOtherKey = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                           9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// One computer's data folder with its open database.
struct Folder {
  testing::TempDir dir;
  std::string device;
  std::array<std::uint8_t, 32> key = kKey;
  db::Db db;

  fs::path data() const { return dir.path(); }
  fs::path cloud() const { return dir.path() / "cloud"; }

  void open() {
    db = db::open_with_raw_key(data() / "pendrel.db", key);
    db::run_migrations(db, data() / "backups", "1.1.1", nullptr);
    install_sync_triggers(db);
  }
  void write_device(std::int64_t cursor = 0) {
    device::Device d;
    d.device_id = device;
    d.token = "t";
    d.name = device;
    d.cloud.sync_cursor = cursor;
    device::write_device_file(data(), d);
  }
  std::int64_t cursor() const { return device::read_device_file(data())->cloud.sync_cursor; }

  void exec(const std::string& sql) { db.exec(sql); }
  std::string text(const std::string& sql) {
    db::Stmt stmt = db.prepare(sql);
    if (!stmt.step() || stmt.is_null(0)) return "<null>";
    return stmt.column_type(0) == db::Type::Integer ? std::to_string(stmt.column_int64(0)) : stmt.column_text(0);
  }
  std::int64_t count(const std::string& sql) { return std::stoll(text(sql)); }

  // Every row of every synced table (and session_line), event_log left out, as compact lines:
  // two folders hold the same data when their dumps are equal.
  std::string dump() {
    std::string out;
    StmtCache cache(db);
    for (const SyncTableRule& rule : sync_table_rules()) {
      if (rule.kind == TableKind::ActivityLog) continue;
      std::vector<std::string> lines;
      for (const Json& row : query_rows_as_json(cache, "SELECT * FROM " + std::string(rule.table), {})) {
        lines.push_back(std::string(rule.table) + " " + compact_json(row));
      }
      for (const ChildTable& child : rule.children) {
        for (const Json& row : query_rows_as_json(cache, "SELECT * FROM " + std::string(child.table), {})) {
          lines.push_back(std::string(child.table) + " " + compact_json(row));
        }
      }
      std::sort(lines.begin(), lines.end());
      for (const std::string& line : lines) out += line + "\n";
    }
    return out;
  }
  // The activity log's entries without their chain positions, in order.
  std::vector<std::string> log_entries() {
    std::vector<std::string> out;
    db::Stmt stmt = db.prepare("SELECT at || ' ' || kind || ' ' || payload FROM event_log ORDER BY seq");
    while (stmt.step()) out.push_back(stmt.column_text(0));
    return out;
  }

  void log(const std::string& at, const std::string& kind, const std::string& archive_id) {
    db::Tx tx(db);
    eventlog::append_event(db, at, {.kind = kind, .archive_id = archive_id, .payload = {{"by", device}}});
    tx.commit();
  }
};

class SyncWorld : public ::testing::Test {
 protected:
  // `a` gets the schema and the seed; `b` is a copy of it with its own device id, taken after
  // a has sent everything it had, as a second computer set up from the first.
  void make_pair(const std::function<void(Folder&)>& seed = nullptr) {
    a_.device = "device-a";
    a_.open();
    a_.write_device();
    if (seed) seed(a_);
    finish_change_set_upload(&a_.db, 1LL << 40);
    a_.db.close();
    fs::copy_file(a_.data() / "pendrel.db", b_.data() / "pendrel.db");
    a_.open();
    b_.device = "device-b";
    b_.open();
    b_.write_device();
  }

  // The change set `from` would upload now, or nullopt when it has nothing to send.
  std::optional<BuiltChangeSet> build(Folder& from, bool full = false, std::int64_t base_seq = 0) {
    BuildRequest request{from.cloud(), from.data(), from.device, full, "1.1.1", now_, base_seq};
    BuildOutcome outcome = build_change_set_task(&from.db, from.key, request);
    if (outcome.kind != BuildOutcome::Kind::Built) return std::nullopt;
    return outcome.built;
  }

  ImportReport import_file(Folder& to, const fs::path& file, std::int64_t seq = 1,
                           InflateLimits limits = {}) {
    fs::create_directories(to.cloud());
    const fs::path incoming = to.cloud() / std::string(kIncomingName);
    fs::copy_file(file, incoming, fs::copy_options::overwrite_existing);
    ImportContext context{&to.db, to.key, to.data(), now_, false, limits};
    return import_change_set(incoming, context, seq);
  }

  // One upload from `from` and its import on `to`; answers the import's report.
  std::optional<ImportReport> send(Folder& from, Folder& to) {
    std::optional<BuiltChangeSet> built = build(from);
    if (!built) return std::nullopt;
    ImportReport report = import_file(to, built->path, ++seq_);
    finish_change_set_upload(&from.db, built->upto);
    return report;
  }

  void exchange() {
    send(a_, b_);
    send(b_, a_);
  }

  Folder a_;
  Folder b_;
  std::string now_ = "2026-03-01T12:00:00Z";
  std::int64_t seq_ = 0;
};

}  // namespace pendrel::sync::test
