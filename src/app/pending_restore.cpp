#include "app/pending_restore.h"

#include "ports/pending.h"

namespace pendrel::app {

std::uint64_t PendingRestore::store(std::filesystem::path path) {
  const std::uint64_t token = draw_pending_token();
  std::lock_guard lock(mutex_);
  choice_ = Choice{token, std::move(path)};
  return token;
}

std::optional<std::filesystem::path> PendingRestore::path_for(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  if (!choice_ || choice_->token != token) return std::nullopt;
  return choice_->path;
}

void PendingRestore::clear() {
  std::lock_guard lock(mutex_);
  choice_.reset();
}

}  // namespace pendrel::app
