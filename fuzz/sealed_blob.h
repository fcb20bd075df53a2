// One stored attachment for the targets of the vault scheme and the media server: a sealed file
// of three segments and a bit, found under the id "blob" with a MIME type the input may set.
#pragma once

#include <mutex>

#include "core/vault/attachment_blob.h"
#include "core/vault/scheme.h"
#include "core/vault/sealed_file.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

namespace pendrel::fuzz {

class SealedBlob {
 public:
  SealedBlob() {
    plain_.resize(3 * vault::kSegmentSize + 100);
    for (std::size_t i = 0; i < plain_.size(); ++i) plain_[i] = static_cast<std::uint8_t>(i * 7 % 251);
    key_.fill(9);
    path_ = fresh_folder("sealed-blob") / "blob";
    vault::MemorySource source(plain_);
    (void)vault::seal_stream(source, plain_.size(), key_, path_);
  }

  const std::vector<std::uint8_t>& plain() const { return plain_; }

  void set_mime(std::string mime) {
    std::lock_guard lock(mutex_);
    mime_ = std::move(mime);
  }

  vault::BlobLookup lookup() {
    return [this](std::string_view id) {
      if (id != "blob") throw AppError::not_found("attachment");
      vault::AttachmentBlobRef ref;
      ref.path = path_;
      {
        std::lock_guard lock(mutex_);
        ref.mime = mime_;
      }
      ref.size = static_cast<std::int64_t>(plain_.size());
      ref.key = util::SecretBytes(std::span<const std::uint8_t>(key_));
      return ref;
    };
  }

 private:
  std::vector<std::uint8_t> plain_;
  std::array<std::uint8_t, 32> key_{};
  std::filesystem::path path_;
  std::mutex mutex_;
  std::string mime_ = "video/mp4";
};

}  // namespace pendrel::fuzz
