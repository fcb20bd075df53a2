#include "core/eventlog/logged_file.h"

#include <optional>
#include <utility>

#include "core/eventlog/pending_placing.h"
#include "core/util/test_probe.h"

namespace pendrel::eventlog {

namespace {

util::TestProbe placed_probe;
util::TestProbe committed_probe;
util::TestProbe kept_probe;

}  // namespace

void place_with_entry(db::Db& db, util::ReplacementFile& file, const std::function<void()>& append) {
  // What is about to be placed is recorded first, and marked committed with the entry's commit:
  // a kill between placing and commit leaves a record that the next run takes back by, and a
  // kill after it one by which the next run removes the file the placed one replaced.
  // Siblings that records of earlier placings name are spared by the sweep of leftovers: one may
  // hold the lawyer's old file until its record is taken back.
  std::optional<std::int64_t> record;
  file.prepare_placing(
      [&](const util::ReplacementFile::Placing& placing) {
        record = note_file_placing(db, file.current_target(), placing, record);
      },
      recorded_sibling_names(db));
  db::Tx tx(db);
  append();
  note_placing_committed(db, *record);
  // The file goes in before the commit: a kill in between leaves a file that its record takes
  // back, where the other order would leave an entry for a file that may never come.
  file.place();
  placed_probe();
  tx.commit();
  committed_probe();
  if (!file.keep()) return;  // the replaced file stays under its sibling name for the next run
  kept_probe();
  try {
    forget_placing(db, *record);
  } catch (const db::Error&) {
    // The export is done and logged; the next run finds nothing left to remove and drops it.
  }
}

util::ReplacementFile::Note record_sibling(const std::filesystem::path& target, WithDb with_db) {
  return [target, with_db = std::move(with_db)](const util::ReplacementFile::Placing& placing) {
    with_db([&](db::Db& db) { note_file_placing(db, target, placing, std::nullopt); });
  };
}

void set_placed_probe_for_tests(std::function<void()> hook) { placed_probe.set(std::move(hook)); }

void set_committed_probe_for_tests(std::function<void()> hook) { committed_probe.set(std::move(hook)); }

void set_kept_probe_for_tests(std::function<void()> hook) { kept_probe.set(std::move(hook)); }

}  // namespace pendrel::eventlog
