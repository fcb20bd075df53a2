// The warnings of work done here that a deletion on another computer took away (a client
// archive deleted there while it held this computer's sessions, notes or documents): kept until
// the lawyer dismisses them, across a Lock and a restart. They live in the encrypted database
// (they name clients), in a table of this computer alone, made when first needed: no sync rule
// names it, and copies of the database leave it out (a restored copy would bring back warnings
// already dismissed, or tell of deletions that copy never saw).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/sync/merge.h"

namespace pendrel::sync {

// One kept warning: the computer that deleted the client (its name as the service lists it)
// and what the deletion hid here. A warning is known by its computer and archive together.
struct LostWork {
  std::string device;
  DeletedArchiveWork work;

  bool operator==(const LostWork&) const = default;
};

// Keeps a warning for each of `works`, deleted by `device`, after those kept already; one
// already kept for the same computer and archive stays as it is. Within the caller's
// transaction. Throws db::Error.
void keep_lost_work(db::Db& db, std::string_view device, const std::vector<DeletedArchiveWork>& works);

// The kept warnings, oldest first. Throws db::Error.
std::vector<LostWork> kept_lost_work(db::Db& db);

// Forgets the warning of `archive_id` deleted by `device`; answers whether there was one.
// Throws db::Error.
bool dismiss_lost_work(db::Db& db, std::string_view device, std::string_view archive_id);

// Drops the warnings from the attached database `schema` (a copy being made of this one).
void drop_lost_work_of_copy(db::Db& db, std::string_view schema);

}  // namespace pendrel::sync
