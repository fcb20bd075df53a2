// Field memory: per client archive, the values typed into the custom fields ("custom." keys)
// of its documents, so that the client's next document starts with them filled. Written by
// every document save that changes something, inside the save's own transaction; never
// removed (a field left blank keeps what was remembered).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/documents/block_model.h"

namespace pendrel::documents {

inline constexpr std::string_view kCustomFieldPrefix = "custom.";
inline constexpr std::size_t kFieldKeyByteLimit = 100;
inline constexpr std::size_t kFieldValueCharLimit = 2000;

// Remembers the first filled value of every key of `blocks` (the body being saved) for the
// archive, as one upsert per key stamped `now`. Pairs are skipped silently when the key does
// not begin with "custom." or is longer than 100 bytes, or the value (as the body holds it,
// ends included) has more than 2000 characters; a stored value is trimmed. The caller holds
// its transaction open on `db`; db::Error when a write fails (the caller rolls back).
void remember_field_values(db::Db& db, std::string_view archive_id, const Blocks& blocks, std::string_view now);

// The remembered (key, value) pairs of the archive in ascending byte order of the keys; none
// for an unknown archive.
std::vector<std::pair<std::string, std::string>> field_memory(db::Db& db, std::string_view archive_id);

// {key: value, ...} in the pairs' order.
nlohmann::ordered_json field_memory_to_json(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace pendrel::documents
