#include "core/documents/body_facts.h"

#include "core/documents/block_model.h"
#include "core/search/fold.h"
#include "core/util/hash.h"

namespace pendrel::documents {

namespace {

std::size_t size_of(const BodyFacts& facts) {
  std::size_t bytes = facts.folded_text.size();
  for (const std::string& label : facts.missing_fields) bytes += label.size() + sizeof(std::string);
  return bytes;
}

}  // namespace

BodyFacts body_facts_of(std::string_view body) {
  BodyFacts facts;
  if (std::optional<Blocks> blocks = read_stored_body(body)) {
    facts.folded_text = search::fold_for_search(blocks_to_plain_text(*blocks));
    facts.missing_fields = missing_field_labels(*blocks);
  }
  return facts;
}

std::string body_version(std::string_view body) {
  const util::Digest digest = util::blake3(body);
  return std::string(digest.begin(), digest.end());
}

std::shared_ptr<const BodyFacts> BodyFactsCache::get(const std::string& id, const std::string& version,
                                                     const std::function<BodyFacts()>& read) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.version == version) {
      return it->second.facts;
    }
  }
  // Worked out outside the cache's own lock.
  auto facts = std::make_shared<const BodyFacts>(read());
  std::lock_guard lock(mutex_);
  ++reads_;
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    kept_bytes_ -= size_of(*it->second.facts);
    entries_.erase(it);
  }
  std::size_t bytes = size_of(*facts);
  if (kept_bytes_ + bytes > budget_) {
    entries_.clear();
    kept_bytes_ = 0;
  }
  if (bytes <= budget_) {
    entries_[id] = Entry{version, facts};
    kept_bytes_ += bytes;
  }
  return facts;
}

std::size_t BodyFactsCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace pendrel::documents
