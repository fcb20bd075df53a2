// What the document list and the document search need of a stored body, kept in memory so
// that a listing or a search does not read, parse and fold every body of an archive on every
// call while it holds the state lock. An entry is keyed by the document's id and a version
// made of its updated_at, the body's size in bytes and its number of revisions: every save
// adds a revision and writes updated_at, so two saves within one second still differ. A body
// changed under the same time, size and revision count (a merge from another computer that
// brought no revision, within the same second, of the same length) is the one change this
// key cannot see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pendrel::documents {

struct BodyFacts {
  // The row's created_at, which nothing changes after the document is created. Kept here
  // because the column stands after the body in the row, so reading it means reading the body.
  std::string created_at;
  // fold_for_search of blocks_to_plain_text; empty when the body fails the body limits.
  std::string folded_text;
  // missing_field_labels; empty when the body fails the body limits.
  std::vector<std::string> missing_fields;
};

// The version of a stored body that the cache compares.
std::string body_version(std::string_view updated_at, std::int64_t body_bytes, std::int64_t revision_count);

// The facts of one stored body, read with the body limits (read_stored_body).
BodyFacts body_facts_of(std::string_view body);

class BodyFactsCache {
 public:
  // Once the kept texts pass `byte_budget` bytes, the cache starts afresh.
  explicit BodyFactsCache(std::size_t byte_budget = 64u << 20) : budget_(byte_budget) {}
  BodyFactsCache(const BodyFactsCache&) = delete;
  BodyFactsCache& operator=(const BodyFactsCache&) = delete;

  // The facts of document `id` in the version `version` (body_version); `read` is called to
  // read them from the row only when the entry of that id has another version. Safe to call
  // from several threads.
  std::shared_ptr<const BodyFacts> get(const std::string& id, const std::string& version,
                                       const std::function<BodyFacts()>& read);

  // The number of bodies read since the cache was made (for tests).
  std::size_t reads() const;

 private:
  struct Entry {
    std::string version;
    std::shared_ptr<const BodyFacts> facts;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t budget_;
  std::size_t kept_bytes_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace pendrel::documents
