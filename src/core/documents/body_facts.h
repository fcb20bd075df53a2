// What the document list and the document search need of a stored body, kept in memory so
// that a listing or a search does not parse and fold every body of an archive on every call
// while it holds the state lock. An entry is keyed by the document's id and the BLAKE3 digest
// of the body's bytes: the body is still read, but hashing it costs a small part of parsing
// and folding it, and no change of the body can pass unseen (a merge from another computer
// may change a body without a revision, within one second, at the same length).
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
  // fold_for_search of blocks_to_plain_text; empty when the body fails the body limits.
  std::string folded_text;
  // missing_field_labels; empty when the body fails the body limits.
  std::vector<std::string> missing_fields;
};

// The version of a stored body that the cache compares: the digest of its bytes.
std::string body_version(std::string_view body);

// The facts of one stored body, read with the body limits (read_stored_body).
BodyFacts body_facts_of(std::string_view body);

class BodyFactsCache {
 public:
  // Once the kept texts pass `byte_budget` bytes, the cache starts afresh.
  explicit BodyFactsCache(std::size_t byte_budget = 64u << 20) : budget_(byte_budget) {}
  BodyFactsCache(const BodyFactsCache&) = delete;
  BodyFactsCache& operator=(const BodyFactsCache&) = delete;

  // The facts of document `id` in the version `version` (body_version); `read` is called to
  // work them out only when the entry of that id has another version. Safe to call from
  // several threads.
  std::shared_ptr<const BodyFacts> get(const std::string& id, const std::string& version,
                                       const std::function<BodyFacts()>& read);

  // The number of bodies worked out since the cache was made (for tests).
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
