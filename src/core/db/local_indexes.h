// Indexes and derived tables that serve this computer's own reads (the archive list's counts and
// sums, the document list's and search's body facts, the trigram index of the bodies' text) and
// that the versioned schema does not carry. They hold nothing that cannot be worked out again,
// so they are made at every open, beside the change-tracking triggers, without touching the
// schema version: change sets and older versions of the program never see a difference.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace pendrel::db {

// Creates each missing index and table (IF NOT EXISTS); cheap when all exist. The trigram index
// is not brought in step here (index_document_bodies, run in parts after the data is open): the
// search reads what it does not hold yet. Needs the migrated schema. Throws AppError database.
void install_local_indexes(Db& db);

// The trigram index of document_body_text, `document_body_trigrams`: a contentless full-text
// table keyed by the text row's rowid, with `document_body_trigram_rows` telling which rows it
// holds the current text of and how (`current`, below). The triggers of document_body_text mark
// a row's entry stale (current = 0) whenever that row is inserted, changed or deleted, so that
// a text written by anything that does not index it (an older program, a row replaced in place)
// is never answered from the index: the search reads the text of a row without a current entry.
// Those triggers touch ordinary tables only, so a program built without full-text search can
// still write the text table.
//
// `current` of an entry that holds its row's text:
//   1  the text alone (older programs): it answers terms of three characters or more
//   2  the text followed by two U+FFFD (written here): every occurrence of one or two
//      characters in the text then begins a trigram, so it answers short terms too
//   3  nothing: the text is longer than kLargestIndexedText, and the search reads it
inline constexpr std::int64_t kTrigramEntryTextOnly = 1;
inline constexpr std::int64_t kTrigramEntryWithEndMark = 2;
inline constexpr std::int64_t kTrigramEntryLeftOut = 3;

// The longest text the index takes. Indexing costs several times reading: a text of several
// megabytes took seconds, and whoever indexes holds the database (and the program's state) all
// the while, since one row of the index is written in one statement. A longer text is read by
// the search instead, which costs little beside it.
inline constexpr std::size_t kLargestIndexedText = 256 * 1024;

// Indexes the text of the document_body_text row `text_rowid`, replacing what the index held
// for that rowid (and dropping it when the row is gone). A text that is not UTF-8 is left out
// (the search reads it instead), and so is one longer than kLargestIndexedText, marked as such
// (kTrigramEntryLeftOut). Answers the bytes of text indexed. Throws db::Error.
std::size_t index_document_body_text(Db& db, std::int64_t text_rowid);

// Whether an entry's `current` is what index_document_body_text writes: the text with the end
// mark, or none for a text left out for its length.
inline bool trigram_entry_in_step(std::int64_t current) {
  return current == kTrigramEntryWithEndMark || current == kTrigramEntryLeftOut;
}

// The text rowids whose entry is not what index_document_body_text writes: no entry, a stale
// one, one of an older program, or one of a row that is gone. Reads no text. Throws db::Error.
std::vector<std::int64_t> document_texts_out_of_step(Db& db);

// Indexes every text out of step (document_texts_out_of_step), in one transaction when none is
// open (the entries of rows that are gone dropped); answers how many rows were indexed. Throws
// db::Error.
std::size_t index_document_bodies(Db& db);

// Reads the trigram index's rows (the doclists a search reads its terms from) into the
// connection's page cache, in the order of their ids from the first after `after` on (none: from
// the start, its lookup table of segments read first), until `deadline` has passed, one row at
// least. Answers the id of the last row read, or none once nothing more is worth reading: the
// index is read to its end, or the cache is full (a row read took pages and the cache did not
// grow). Throws db::Error.
std::optional<std::int64_t> read_trigram_index_into_cache(Db& db, std::optional<std::int64_t> after,
                                                          std::chrono::steady_clock::time_point deadline);

// The rowids, ascending, of the texts held with the end mark (kTrigramEntryWithEndMark) that
// contain `term`: one or two characters of well-formed UTF-8, none of them U+0000 or U+FFFD to
// U+FFFF (the caller checks). Found from the index's trigrams that begin with the term; no text
// is read. Entries of another kind may come out too: the caller keeps those of its kind.
// Throws db::Error.
std::vector<std::int64_t> indexed_texts_holding_short_term(Db& db, std::string_view term);

}  // namespace pendrel::db
