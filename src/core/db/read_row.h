// Reading a whole row into a record's fields: the counterpart of Stmt::bind_all.
//
//   db::read_row(row, note.id, note.archive_id, note.body, note.revision_count, note.case_id);
//
// reads columns 0, 1, 2, ... in the order the places are given, each by the place's type, so a
// select list and the fields it fills are read side by side instead of by column numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/db.h"

namespace pendrel::db {

// One column by the type of its place: text, a whole number, a flag (a whole number, 0 for
// false), a real number, or std::optional of text or a number (NULL reads as nullopt). Another
// storage class is refused as Stmt's typed reads refuse it (SQLITE_MISMATCH).
inline void read_column(const Stmt& row, int column, std::string& out) { out = row.column_text(column); }
inline void read_column(const Stmt& row, int column, std::int64_t& out) { out = row.column_int64(column); }
inline void read_column(const Stmt& row, int column, bool& out) { out = row.column_int64(column) != 0; }
inline void read_column(const Stmt& row, int column, double& out) { out = row.column_double(column); }
inline void read_column(const Stmt& row, int column, std::optional<std::string>& out) { out = row.opt_text(column); }
inline void read_column(const Stmt& row, int column, std::optional<std::int64_t>& out) {
  out = row.opt_int64(column);
}
inline void read_column(const Stmt& row, int column, std::optional<double>& out) { out = row.opt_double(column); }

// Reads columns 0, 1, ... of the current row into `out...`, in order.
template <class... Out>
void read_row(const Stmt& row, Out&... out) {
  int column = 0;
  (read_column(row, column++, out), ...);
}

// The same for a row that a screen shows: a text or a number of a damaged row (a value of
// another type, see Stmt::shown_text) reads as damaged instead of failing the read. Places of
// other types (counts and flags the statement computes) are read as read_column reads them.
inline void read_shown_column(const Stmt& row, int column, std::string& out) { out = row.shown_text(column); }
inline void read_shown_column(const Stmt& row, int column, std::optional<std::string>& out) {
  out = row.shown_opt_text(column);
}
inline void read_shown_column(const Stmt& row, int column, Figure& out) { out = row.shown_figure(column); }
inline void read_shown_column(const Stmt& row, int column, std::optional<Figure>& out) {
  out = row.shown_opt_figure(column);
}
template <class Out>
void read_shown_column(const Stmt& row, int column, Out& out) {
  read_column(row, column, out);
}

// Reads columns 0, 1, ... of the current row into `out...` as a screen shows them.
template <class... Out>
void read_shown_row(const Stmt& row, Out&... out) {
  int column = 0;
  (read_shown_column(row, column++, out), ...);
}

}  // namespace pendrel::db
