// What the document list and the document search need of a stored body, kept in the local
// tables document_body_facts (the labels of unfilled fields: small rows, read by every listing)
// and document_body_text (the folded plain text, read by a search), so that neither reads a body
// nor parses it. Both are written with every save of a body (create, update, copy). A body
// written any other way (a merge from another computer, a row restored from elsewhere, an older
// version of the program) loses them through the triggers of the document table, which drop
// them whenever a document row is inserted, deleted or its body or id changes; the list and the
// search work such a body out again once and write them back. The facts row carries the version
// of the rules that made it (kBodyFactsVersion), so that a program folding text otherwise never
// reads older facts. Every text written here is also entered in the trigram index of the texts
// (db/local_indexes.h) under its row's rowid. The tables are derived data: they take no part in
// sync.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace pendrel::documents {

// The version of the rules written with each row; rows of another version count as missing.
inline constexpr std::int64_t kBodyFactsVersion = 1;

struct BodyFacts {
  // fold_for_search of blocks_to_plain_text; empty when the body fails the body limits.
  std::string folded_text;
  // missing_field_labels; empty when the body fails the body limits.
  std::vector<std::string> missing_fields;
};

// The facts of one stored body, read with the body limits (read_stored_body).
BodyFacts body_facts_of(std::string_view body);

// The labels as stored in the table: each as its byte count in decimal, ':' and its bytes.
std::string encode_field_labels(const std::vector<std::string>& labels);
// The labels back from encode_field_labels; a damaged text gives the labels read before it.
std::vector<std::string> decode_field_labels(std::string_view text);

// Writes (replaces) the facts of a document. Throws db::Error.
void store_body_facts(db::Db& db, std::string_view document_id, const BodyFacts& facts);

// Works out and writes the facts of every live document (of one archive, when given) that has
// no row of the current version, in one transaction when none is open; answers how many were
// written. Throws db::Error.
std::size_t fill_body_facts(db::Db& db, const std::optional<std::string>& archive_id = std::nullopt);

// The most bytes of stored bodies worked out (parsed, their text folded, their facts written)
// while the database is held for a part of the upkeep or for a search. A body larger than this
// is worked out without the database; a part that reached it ends.
inline constexpr std::size_t kHeldBodyBytes = 256 * 1024;

// What is out of step between the stored bodies and what is kept of them (their facts, their
// texts and the trigram index of the texts), found at once and brought in step in parts, so that
// whoever holds the database for it (the program after an unlock or a merge) holds it for one
// part at a time. The list and the search answer all the while from what is ready, each working
// out a bounded share (kHeldBodyBytes) of what is not.
// Each part looks at its items again, since a save or a listing may have done some meanwhile.
// A body larger than kHeldBodyBytes is worked out between two parts, without the database: the
// part that meets it reads it and ends (has_body_to_work_out), its holder lets the database go
// and calls work_out_body, and the next part writes its facts if the body is still the one read.
// Once all is in step, one last part makes the search ready (prepare_document_search), so that
// the first search after the unlock costs what a later one does.
class BodyUpkeep {
 public:
  // What is out of step in `db` now. Reads no body and no text. Throws db::Error.
  static BodyUpkeep find(db::Db& db);

  std::size_t total() const { return documents_.size() + texts_.size(); }
  std::size_t done() const { return done_; }
  // Every item in step and the search made ready.
  bool finished() const { return done_ == total() && search_ready_; }
  // The most items the next part brings in step: one for the first part, then sized by the
  // time the part before took against its budget (its commit included), never more than twice
  // the items of the part before.
  std::size_t part_size() const { return part_size_; }

  // Brings more items in step, one at least, at most part_size() and no more once `budget` has
  // passed or kHeldBodyBytes of bodies were worked out, in one transaction when none is open:
  // first the facts of the documents without them (each text indexed as it is written), then
  // the index's entries of the texts; once all are in step, makes the search ready. A body
  // worked out since the last part is put in place first (its item then done, whether or not
  // its document had changed); a large body it meets is read for work_out_body and ends the
  // part. Does nothing while a body read waits to be worked out. Throws db::Error (what was
  // written by earlier calls stays).
  void run(db::Db& db, std::chrono::steady_clock::duration budget);

  // A body read by the last part waits to be worked out without the database.
  bool has_body_to_work_out() const { return large_ && !large_->facts; }
  // Works that body out; touches no database, so it runs while the database is free.
  void work_out_body();
  // The bytes of bodies worked out and of texts indexed while the database was held for the
  // last part: at most kHeldBodyBytes of bodies and the index of their texts.
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  // A body too large to be worked out while the database is held, as read, and once worked out
  // its facts.
  struct LargeBody {
    std::string document_id;
    std::string body;
    std::optional<BodyFacts> facts;
  };
  // Writes the facts of the large body worked out, if its document still has that body and no
  // facts; answers the bytes of text indexed.
  std::size_t put_large_body(db::Db& db);

  std::vector<std::string> documents_;  // live documents without facts of kBodyFactsVersion
  std::vector<std::int64_t> texts_;     // text rowids out of step with the trigram index
  std::size_t done_ = 0;
  std::size_t part_size_ = 1;
  bool search_ready_ = false;
  std::optional<LargeBody> large_;
  std::size_t held_bytes_ = 0;
};

// The facts of listed documents that had none, worked out from their bodies and written back
// (best effort: a failure to write leaves them to the next call). `ids` are the documents
// without a row; answers their facts in the same order. Bodies are worked out in order while
// their bytes together stay within `body_bytes`: the facts of each body past that (or larger
// than it) are none, left to the upkeep, and such a body is not read. Throws db::Error on a
// failed read.
std::vector<std::optional<BodyFacts>> recover_body_facts_within(db::Db& db, const std::vector<std::string>& ids,
                                                                std::size_t body_bytes);

}  // namespace pendrel::documents
