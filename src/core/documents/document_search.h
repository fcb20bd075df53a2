// The search of an archive's documents: which live documents within a case scope hold every
// word of a query in their title or in the plain text of their body, ignoring letter case and
// the accents of Western European languages (search/fold.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/search/case_filter.h"

namespace pendrel::documents {

// How the bodies' texts are searched: through the trigram index of the stored folded texts
// (db/local_indexes.h), which settles each term for every text it holds (a term of one or two
// characters by the trigrams that begin with it, for texts held with the end mark), the stored
// text being read only for what it cannot settle; or by reading every listed document's text.
// Both give the same answer.
enum class SearchPath { TrigramIndex, PlainText };

// The ids of the matching documents, in the order of the document list (updated_at
// descending, then id descending). The searched text is the stored title, a line feed and
// blocks_to_plain_text of the body; a body that fails the body limits is searched by its title
// alone. A blank query matches every document in scope. The folded text of each body is read
// from its stored facts (body_facts.h), not worked out again, and only where the trigram index
// cannot settle a term (`path`). A failed database call throws db::Error.
std::vector<std::string> search_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                          std::string_view query, SearchPath path = SearchPath::TrigramIndex);

// A search that answers from what is ready, as the program's search does while the upkeep
// runs (after an unlock or a merge): the ids found, and whether every listed document was
// searched.
struct ReadySearch {
  std::vector<std::string> ids;
  // False when the bodies of some listed documents without facts were left to the upkeep: the
  // search works out at most kHeldBodyBytes of them itself (body_facts.h), and finds the others
  // by their title alone.
  bool complete = true;
};
// search_documents within that bound. Throws db::Error.
ReadySearch search_ready_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                   std::string_view query, SearchPath path = SearchPath::TrigramIndex);

// Reads what every search reads before it looks at its terms (which documents have a stored
// text and how the index holds each) and keeps it on the connection, where each search finds
// it until a row changes (written through the connection or committed by another). The upkeep
// calls it once the texts are in step, so that the first search after an open costs what a
// later one does. Does nothing inside a transaction. Throws db::Error.
void prepare_document_search(db::Db& db);
// Whether what prepare_document_search keeps is there and current, so that a search now would
// not read it again. Throws db::Error.
bool document_search_is_ready(db::Db& db);

// The page cache of a connection opened afresh (as after an unlock) filled with the search's
// trigram index, in parts, before the upkeep reads anything else. Each page that grows the cache
// costs several times one read in place of another once it is full (its memory is new to the
// process), so the first search after an unlock, whose reads grew the cache, took twice and
// more what a later one does, and so did each part of the upkeep that read a few thousand
// pages. Read here part by part, the index's own pages fill it, some of the coming search's
// among them.
class SearchCacheWarmup {
 public:
  // Reads more of the index, until `budget` has passed (one of its rows at least). A failed
  // read ends it (done).
  void run(db::Db& db, std::chrono::steady_clock::duration budget);
  // The index is read to its end or the cache is full: run does nothing more.
  bool done() const { return done_; }

 private:
  std::optional<std::int64_t> read_to_;  // the id of the index's last row read
  bool done_ = false;
};

// Whether the index answers for a folded query term: well-formed UTF-8 of three characters or
// more, none of them U+0000 (which the index skips) or U+FFFD to U+FFFF (which it reads alike).
// For such a term, the index finds a text exactly when the text holds the term's bytes.
bool term_uses_trigram_index(std::string_view term);

// Whether the index answers for a folded query term by the trigrams that begin with it: one or
// two characters under the same conditions (db::indexed_texts_holding_short_term).
bool term_uses_trigram_prefix(std::string_view term);

// The term as one full-text string, '"' doubled inside '"': every character of it literal, none
// read as query syntax. Bound as a value, never written into SQL.
std::string trigram_match_text(std::string_view term);

}  // namespace pendrel::documents
