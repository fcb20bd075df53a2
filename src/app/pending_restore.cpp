#include "app/pending_restore.h"

#include <system_error>
#include <utility>

#include "ports/pending.h"

namespace pendrel::app {

void PendingRestore::remove_owned(std::optional<Choice>& dropped) {
  if (!dropped || !dropped->owned) return;
  std::error_code ignored;
  std::filesystem::remove_all(*dropped->owned, ignored);
}

std::uint64_t PendingRestore::store(std::filesystem::path path, std::optional<std::filesystem::path> owned) {
  const std::uint64_t token = ports::draw_pending_token();
  std::optional<Choice> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(choice_, Choice{token, std::move(path), std::move(owned)});
  }
  remove_owned(dropped);
  return token;
}

std::optional<std::filesystem::path> PendingRestore::path_for(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  if (!choice_ || choice_->token != token) return std::nullopt;
  return choice_->path;
}

void PendingRestore::clear() {
  std::optional<Choice> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(choice_, std::nullopt);
  }
  remove_owned(dropped);
}

void PendingRestore::clear(std::uint64_t token) {
  std::optional<Choice> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!choice_ || choice_->token != token) return;
    dropped = std::exchange(choice_, std::nullopt);
  }
  remove_owned(dropped);
}

}  // namespace pendrel::app
