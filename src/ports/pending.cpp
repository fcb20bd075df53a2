/*
 * Keeps the staged batch behind one mutex and builds what the interface is told about it.
 * new_pending_token() draws a token, derives the names and stages the paths;
 * write_pending_files_json() turns the answer into text, and take() later hands the paths out
 * once.
 */
#include "ports/pending.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/valid_utf8.h"

namespace pendrel::ports {

void Pending::replace(PendingFiles batch) {
  std::lock_guard lock(mutex_);
  batch_ = std::move(batch);
}

std::optional<PendingFiles> Pending::take(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (!batch_ || batch_->token != token) return std::nullopt;
  std::optional<PendingFiles> taken = std::move(batch_);
  // A moved-from optional still counts as filled; without the reset the same token would take a
  // hollow batch a second time.
  batch_.reset();
  return taken;
}

std::optional<PendingFiles> Pending::current() const {
  std::lock_guard lock(mutex_);
  return batch_;
}

std::uint64_t draw_pending_token() {
  unsigned char bytes[8];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may be interrupted or deliver fewer bytes than asked, so each round requests only
    // the rest.
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source does not fail on a working system; there is no sound
      // fallback for a token that must be unguessable.
      throw std::runtime_error("random source: " + system_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  std::uint64_t value = 0;
  for (unsigned char b : bytes) value = (value << 8) | b;
  return value >> 11;
}

std::string pending_file_name(const std::filesystem::path& path) {
  return util::valid_utf8_text(path.filename().string());
}

PickedFiles new_pending_token(Pending& pending, std::vector<std::filesystem::path> paths) {
  PickedFiles picked;
  picked.token = draw_pending_token();
  picked.names.reserve(paths.size());
  // The names must be read before replace() receives the moved paths.
  for (const auto& path : paths) picked.names.push_back(pending_file_name(path));
  pending.replace(PendingFiles{picked.token, std::move(paths)});
  return picked;
}

std::string write_pending_files_json(const PickedFiles& picked) {
  nlohmann::ordered_json out;
  out["token"] = picked.token;
  out["names"] = picked.names;  // valid UTF-8 by construction
  return out.dump();
}

}  // namespace pendrel::ports
