// What a change answers once it is committed: the row read back, or, should that read fail, the
// values just written. The change is stored either way, and an error would invite the caller to
// make it a second time.
#pragma once

#include <utility>

#include "core/db/db.h"
#include "core/util/app_error.h"

namespace pendrel::db {

// Answers read(), or written() when the read throws a command error (a row gone meanwhile, a
// locked store) or a failed database call. Any other exception passes.
template <class Read, class Written>
auto read_back_or(Read&& read, Written&& written) -> decltype(read()) {
  try {
    return std::forward<Read>(read)();
  } catch (const AppError&) {
  } catch (const Error&) {
  }
  return std::forward<Written>(written)();
}

}  // namespace pendrel::db
