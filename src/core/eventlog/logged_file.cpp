#include "core/eventlog/logged_file.h"

namespace pendrel::eventlog {

void place_with_entry(db::Db& db, util::ReplacementFile& file, const std::function<void()>& append) {
  db::Tx tx(db);
  append();
  // The file goes in before the commit: a kill in between leaves a file without its entry for
  // the moment of one commit, where the other order would leave an entry for a file that may
  // never come.
  file.place();
  tx.commit();
  file.keep();
}

}  // namespace pendrel::eventlog
