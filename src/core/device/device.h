// device.json: this computer's identity with the cloud service and its cloud preferences and
// progress. Plain JSON in the data folder, not encrypted and not part of backups. Every writer
// reads it, changes its own fields and writes it back whole, under the state's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pendrel::device {

inline constexpr std::string_view kDeviceFileName = "device.json";

struct CloudPrefs {
  bool auto_backup = false;  // "auto"
  std::optional<std::string> last_success;
  std::optional<std::string> last_attempt;
  std::optional<std::string> last_error;  // an error code, never a message
  bool sync = false;
  std::int64_t sync_cursor = 0;
  bool sync_full_pushed = false;
  std::optional<std::string> last_sync;
  std::optional<std::string> sync_error;  // an error code
  // The fixed detail of those failures ("disk_full"), where they had one. Written after the
  // members above, and only when set, so that a file without them reads as it always did.
  std::optional<std::string> last_error_detail;
  std::optional<std::string> sync_error_detail;

  bool operator==(const CloudPrefs&) const = default;
};

struct Device {
  std::string device_id;
  std::string token;  // the access token: never logged or put into an error text
  std::string name;
  CloudPrefs cloud;

  bool operator==(const Device&) const = default;
};

// The data folder's device.json, or nullopt when it is missing or unreadable: not one JSON
// object, a member given twice or of the wrong type, "device_id", "token" or "name" missing,
// "cloud" without "auto", a "sync_cursor" that is not an integer within 64 signed bits.
// Unknown members are ignored. A missing "cloud" gives the default preferences. Never fails.
std::optional<Device> read_device_file(const std::filesystem::path& data_dir);

// The file's exact text: two-space pretty JSON, members in their fixed order, absent texts as
// null, no line end after the closing brace.
std::string render_device(const Device& device);

// Writes device.json through device.tmp (a leftover one is removed first), flushed to the
// device before it replaces the file. Throws AppError io or serialization; device.json keeps
// its old content on failure.
void write_device_file(const std::filesystem::path& data_dir, const Device& device);

// After a restore: the sync position of the restored data. With a cursor: that cursor and
// "sync_full_pushed" true; without: 0 and false. Everything else is kept. Throws AppError
// not_found "device" when there is no readable device.json (nothing written), or the writer's
// error.
Device update_device_after_restore(const std::filesystem::path& data_dir,
                                   std::optional<std::int64_t> sync_cursor);

}  // namespace pendrel::device
