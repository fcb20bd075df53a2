// The records the cloud service answers with, and their strict readers. A record reads from a
// JSON object by exact key (unknown keys skipped, a key given twice refused) or from an array
// of its values in field order; integers are checked against their exact range; anything else
// is unreadable and nothing of it is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pendrel::cloud {

// A text that is not the expected record.
class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PartUrl {
  std::uint32_t number = 0;
  std::string url;
};

struct Started {
  std::string id;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::vector<PartUrl> parts;
};

struct PartUrls {
  std::vector<PartUrl> parts;
};

struct Uploaded {
  std::string id;
  std::optional<std::int64_t> seq;
};

struct CloudBackup {
  std::string id;
  std::string device_name;
  bool this_device = false;
  std::string created_at;
  std::uint64_t size_bytes = 0;
};

struct CloudBackups {
  std::vector<CloudBackup> backups;
  std::uint64_t used_bytes = 0;
  std::uint64_t quota_bytes = 0;
  std::uint64_t max_bytes = 0;
  std::uint32_t keep = 0;
};

struct DownloadLink {
  std::string url;
  std::uint64_t size_bytes = 0;
};

struct SyncChange {
  std::string id;
  std::int64_t seq = 0;
  std::string device_name;
  bool this_device = false;
  std::uint64_t size_bytes = 0;
  std::string url;
};

struct SyncChanges {
  std::vector<SyncChange> changes;
  std::int64_t last_seq = 0;
};

struct SyncBlob {
  std::string id;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::string url;
};

struct SyncBlobs {
  std::vector<SyncBlob> blobs;
};

struct ErrorDetail {
  std::string code;
  nlohmann::json details;  // null when absent
};

struct ErrorBody {
  ErrorDetail error;
};

// Parses one complete JSON text (white space around it allowed, nothing else) as record R.
// Throws Unreadable.
template <typename R>
R parse_record(std::string_view text);

// Reads an already parsed value as record R. Throws Unreadable.
template <typename R>
R read_record(const nlohmann::json& value);

// A detail number of an error answer: the key's value when `details` is an object and the
// value is an integer from 0 to 2^64-1, else 0.
std::uint64_t detail_number(const nlohmann::json& details, std::string_view key);

// `parts_needed` of a "backup_incomplete" answer: a list of unsigned 32-bit numbers, or
// nullopt when `details` is no object, the key is missing, or any element is not such a number.
std::optional<std::vector<std::uint32_t>> parts_needed(const nlohmann::json& details);

}  // namespace pendrel::cloud
