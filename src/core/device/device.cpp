/*
 * Loads and stores device.json as a Device value. Reading passes the bytes through a bounded file
 * reader, a strict JSON parser and the typed helpers below, whose errors end as nullopt. Writing
 * renders the whole Device first, fills a temporary file in the same folder and renames it over
 * the target. The restore update joins the two: read, change the sync position, write back. No
 * copy is kept in memory between calls, and the temporary file has one fixed name, so two writers
 * must not overlap.
 */
#include "core/device/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/files.h"
#include "core/util/strict_json.h"
#include "core/util/json_null.h"

namespace pendrel::device {

namespace fs = std::filesystem;
using nlohmann::json;
using util::JsonError;

namespace {

// Presence and type are tested, not content, so an empty string is accepted.
std::string required_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw JsonError(key);
  return it->get<std::string>();
}

// Only a missing member takes the fallback. An explicit null is a wrong type here and throws,
// unlike in optional_text.
bool optional_bool(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) throw JsonError(key);
  return it->get<bool>();
}

// Null and missing both mean unset, because render_device writes most unset texts as null but
// leaves the two detail members out.
std::optional<std::string> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JsonError(key);
  return it->get<std::string>();
}

std::int64_t cursor(const json& object) {
  const auto it = object.find("sync_cursor");
  if (it == object.end()) return 0;
  // This test must come first, since is_number_integer is also true for unsigned values. Without
  // the range check, 9223372036854775808 would turn into a negative cursor; 9223372036854775807 is
  // the largest one accepted.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw JsonError("sync_cursor");
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  throw JsonError("sync_cursor");  // fractions, exponents, out of range, other types
}

// Of these members only "auto" is required. One member of a wrong type throws, which makes the
// whole device unreadable, not just its preferences.
CloudPrefs read_cloud(const json& cloud) {
  if (!cloud.is_object()) throw JsonError("cloud");
  const auto automatic = cloud.find("auto");
  if (automatic == cloud.end() || !automatic->is_boolean()) throw JsonError("auto");
  CloudPrefs prefs;
  prefs.auto_backup = automatic->get<bool>();
  prefs.last_success = optional_text(cloud, "last_success");
  prefs.last_attempt = optional_text(cloud, "last_attempt");
  prefs.last_error = optional_text(cloud, "last_error");
  prefs.sync = optional_bool(cloud, "sync", false);
  prefs.sync_cursor = cursor(cloud);
  prefs.sync_full_pushed = optional_bool(cloud, "sync_full_pushed", false);
  prefs.last_sync = optional_text(cloud, "last_sync");
  prefs.sync_error = optional_text(cloud, "sync_error");
  prefs.last_error_detail = optional_text(cloud, "last_error_detail");
  prefs.sync_error_detail = optional_text(cloud, "sync_error_detail");
  return prefs;
}

// Takes errno at the time of the throw, so any cleanup between the failed call and this one has to
// preserve it.
[[noreturn]] void throw_io(const std::string& what) {
  throw AppError::io_errno(what, errno);
}

}  // namespace

std::optional<Device> read_device_file(const fs::path& data_dir) {
  std::optional<std::string> bytes;
  try {
    bytes = util::read_small_file(data_dir / kDeviceFileName);
  } catch (const AppError&) {
    return std::nullopt;  // not a regular file, too large or unreadable: as unreadable before
  }
  if (!bytes) return std::nullopt;
  try {
    const json doc = util::parse_json_strict(*bytes);
    if (!doc.is_object()) return std::nullopt;
    Device device;
    device.device_id = required_string(doc, "device_id");
    device.token = required_string(doc, "token");
    device.name = required_string(doc, "name");
    // A missing "cloud" keeps the defaults, while a null one is present, goes to read_cloud and
    // fails there.
    if (const auto cloud = doc.find("cloud"); cloud != doc.end()) device.cloud = read_cloud(*cloud);
    return device;
  } catch (const JsonError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string render_device(const Device& device) {
  // The ordered type keeps insertion order, so the order of these assignments is the order in the
  // file. Plain json would sort the names.
  nlohmann::ordered_json cloud;
  cloud["auto"] = device.cloud.auto_backup;
  cloud["last_success"] = util::json_or_null(device.cloud.last_success);
  cloud["last_attempt"] = util::json_or_null(device.cloud.last_attempt);
  cloud["last_error"] = util::json_or_null(device.cloud.last_error);
  cloud["sync"] = device.cloud.sync;
  cloud["sync_cursor"] = device.cloud.sync_cursor;
  cloud["sync_full_pushed"] = device.cloud.sync_full_pushed;
  cloud["last_sync"] = util::json_or_null(device.cloud.last_sync);
  cloud["sync_error"] = util::json_or_null(device.cloud.sync_error);
  if (device.cloud.last_error_detail) cloud["last_error_detail"] = *device.cloud.last_error_detail;
  if (device.cloud.sync_error_detail) cloud["sync_error_detail"] = *device.cloud.sync_error_detail;
  nlohmann::ordered_json out;
  out["device_id"] = device.device_id;
  out["token"] = device.token;
  out["name"] = device.name;
  out["cloud"] = std::move(cloud);
  // The library's dump throws on invalid UTF-8. The fixed message carries none of the device's own
  // text.
  try {
    return out.dump(2);
  } catch (const nlohmann::ordered_json::exception&) {
    throw AppError::serialization("device.json holds text that is not valid UTF-8");
  }
}

void write_device_file(const fs::path& data_dir, const Device& device) {
  util::create_private_dir(data_dir);
  const fs::path tmp = data_dir / "device.tmp";
  const fs::path target = data_dir / kDeviceFileName;
  ::unlink(tmp.c_str());  // a leftover of an interrupted write; a missing one is fine
  // Rendered before the file is created, so a serialization error leaves no descriptor open and no
  // new temporary file.
  const std::string bytes = render_device(device);

  // O_EXCL refuses an existing name, even a symbolic link, which is why the leftover is unlinked
  // above. Mode 0600 keeps the token readable by the owner alone from the moment the file exists.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw_io("cannot create device.tmp");
  std::size_t done = 0;
  // One write may take only part of the bytes: if 200 of 500 are taken, the next call starts at
  // offset 200 with 300 left. EINTR repeats the same range.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause of the failed write is kept across it.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throw_io("cannot write device.tmp");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a power loss could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throw_io("cannot flush device.tmp");
  }
  if (::close(fd) != 0) throw_io("cannot close device.tmp");
  // Both names are in one folder, so the rename swaps the file in one step and a reader sees the
  // old text or the new, never a mix.
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw_io("cannot replace device.json");
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

Device update_device_after_restore(const fs::path& data_dir, std::optional<std::int64_t> sync_cursor) {
  std::optional<Device> device = read_device_file(data_dir);
  if (!device) throw AppError::not_found("device");
  // The flag follows the presence of the cursor, not its value: a given cursor of 0 still sets
  // sync_full_pushed, while no cursor stores 0 and clears it.
  device->cloud.sync_cursor = sync_cursor.value_or(0);
  device->cloud.sync_full_pushed = sync_cursor.has_value();
  write_device_file(data_dir, *device);
  return *device;
}

}  // namespace pendrel::device
