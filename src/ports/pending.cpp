#include "ports/pending.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace pendrel::ports {

void Pending::replace(PendingFiles batch) {
  std::lock_guard lock(mutex_);
  batch_ = std::move(batch);
}

std::optional<PendingFiles> Pending::take(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (!batch_ || batch_->token != token) return std::nullopt;
  std::optional<PendingFiles> taken = std::move(batch_);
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
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source does not fail on a working system; there is no sound
      // fallback for a token that must be unguessable.
      throw std::runtime_error(std::string("random source: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  std::uint64_t value = 0;
  for (unsigned char b : bytes) value = (value << 8) | b;
  return value >> 11;
}

namespace {

// Copies `bytes` as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(const std::string& bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      unsigned char b = s[i + j];
      bool ok = (j == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
    }
    if (j == len) {
      out.append(bytes, i, len);
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

}  // namespace

std::string pending_file_name(const std::filesystem::path& path) {
  return utf8_lossy(path.filename().string());
}

PickedFiles new_pending_token(Pending& pending, std::vector<std::filesystem::path> paths) {
  PickedFiles picked;
  picked.token = draw_pending_token();
  picked.names.reserve(paths.size());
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
