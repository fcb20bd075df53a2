#include "core/eventlog/logged_file.h"

#include <optional>
#include <utility>

#include "core/eventlog/pending_placing.h"
#include "core/util/test_probe.h"

namespace pendrel::eventlog {

namespace {

util::TestProbe placed_probe;

}  // namespace

void place_with_entry(db::Db& db, util::ReplacementFile& file, const std::function<void()>& append) {
  // What is about to be placed is recorded first and its record dropped with the entry's
  // commit: a kill between placing and commit leaves a record that the next run takes back by.
  std::optional<std::int64_t> record;
  file.prepare_placing([&](const util::ReplacementFile::Placing& placing) {
    record = note_file_placing(db, file.target(), placing, record);
  });
  db::Tx tx(db);
  append();
  forget_placing(db, *record);
  // The file goes in before the commit: a kill in between leaves a file that its record takes
  // back, where the other order would leave an entry for a file that may never come.
  file.place();
  placed_probe();
  tx.commit();
  file.keep();
}

void set_placed_probe_for_tests(std::function<void()> hook) { placed_probe.set(std::move(hook)); }

}  // namespace pendrel::eventlog
