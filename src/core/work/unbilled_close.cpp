#include "core/work/unbilled_close.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"
#include "core/work/session.h"

namespace pendrel::work {

namespace {

// Every record has this size, padded with spaces: a left record then fits exactly in the bytes
// the prepared one holds. Ids are 36 characters and times 20; the rest is slack.
constexpr std::size_t kRecordSize = 256;

std::string record_text(std::string_view session_id, const std::optional<std::string_view>& left_at) {
  nlohmann::json record = {{"session_id", session_id},
                           {"left_unbilled_at", left_at ? nlohmann::json(*left_at) : nlohmann::json(nullptr)}};
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kRecordSize) throw AppError::validation("a session id too long to record");
  text.resize(kRecordSize, ' ');
  return text;
}

// Rewrites the bytes of an existing record and flushes them: 0, or the errno of the failure
// (ENOENT where there is no record).
int overwrite_in_place(const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  util::ScopeExit close_fd([fd] { ::close(fd); });
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<std::size_t>(n);
  }
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

}  // namespace

void prepare_unbilled_close(const std::filesystem::path& data_dir, std::string_view session_id) {
  util::replace_via_tmp(data_dir / kUnbilledCloseFile, record_text(session_id, std::nullopt));
}

bool record_unbilled_close(const std::filesystem::path& data_dir, std::string_view session_id,
                           std::string_view at) {
  const std::filesystem::path file = data_dir / kUnbilledCloseFile;
  const std::string text = record_text(session_id, at);
  const int err = overwrite_in_place(file, text);
  if (err == 0) return true;
  if (err != ENOENT) return false;
  // No record was prepared (a session opened before records were kept): one is made, which
  // takes space the disk may still have.
  try {
    util::replace_via_tmp(file, text);
    return true;
  } catch (const AppError&) {
    return false;
  }
}

std::optional<std::string> unbilled_close_of(const std::filesystem::path& data_dir,
                                             std::string_view session_id) {
  std::optional<std::string> text;
  try {
    text = util::read_small_file(data_dir / kUnbilledCloseFile);
  } catch (const AppError&) {
    return std::nullopt;  // not a file of ours: as if there were none
  }
  if (!text) return std::nullopt;
  const nlohmann::json record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto id = record.find("session_id");
  const auto left = record.find("left_unbilled_at");
  if (id == record.end() || !id->is_string() || *id != session_id) return std::nullopt;
  if (left == record.end() || !left->is_string()) return std::nullopt;
  std::string at = left->get<std::string>();
  if (!is_stored_time(at)) return std::nullopt;
  return at;
}

}  // namespace pendrel::work
