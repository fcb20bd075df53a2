// A source PDF on its way from the case-law service's storage into an attachment: written into
// a folder of its own under the data folder, refused past its size limit, checked to start like
// a PDF, and removed with its folder when dropped. The caller moves the bytes; this keeps the
// limits and the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "core/util/app_error.h"

namespace pendrel::research {

inline constexpr std::uint64_t kMaxPdfBytes = 100ull * 1024 * 1024;

// The folder of the downloads: one folder per download inside it. The program empties it at
// start.
std::filesystem::path downloads_root(const std::filesystem::path& data_dir);

class PdfDownload {
 public:
  // Creates the download's own folder (owner only); the file inside is named `file_name`.
  // AppError io when the folder cannot be made.
  PdfDownload(const std::filesystem::path& data_dir, std::string_view file_name);
  ~PdfDownload();
  PdfDownload(const PdfDownload&) = delete;
  PdfDownload& operator=(const PdfDownload&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // A length the answer announced: false (validation "file is too large") over the limit.
  bool accept_length(std::string_view content_length);
  // Opens the file as the answer begins: false (io) when it cannot be created.
  bool open();
  // Appends a piece: false (validation "file is too large" past the limit, io) to stop.
  bool write(std::string_view chunk);
  // Why the transfer was stopped by one of the calls above, if it was.
  const std::optional<AppError>& failure() const { return failure_; }

  // Flushes and closes the file and checks that it starts like a PDF. AppError io, source "the
  // file is not a PDF".
  void finish();

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::ofstream out_;
  std::uint64_t total_ = 0;
  std::optional<AppError> failure_;
};

}  // namespace pendrel::research
