/*
 * Receives a PDF piece by piece into a folder that lives as long as the object. The calls run in
 * order: accept_length if a length was announced, open, write for each piece, then finish. The
 * first three report trouble by returning false and filling failure_, while the constructor and
 * finish throw.
 */
#include "core/research/pdf_download.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "core/util/ids.h"

namespace pendrel::research {

namespace {

bool starts_like_pdf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, 4)) return false;
  return std::string_view(head, 4) == "%PDF";
}

}  // namespace

std::filesystem::path downloads_root(const std::filesystem::path& data_dir) {
  return data_dir / "tmp" / "research-downloads";
}

PdfDownload::PdfDownload(const std::filesystem::path& data_dir, std::string_view file_name) {
  std::filesystem::path dir = downloads_root(data_dir) / util::new_id();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw AppError::io("cannot create the download folder: " + error.message(), is_disk_full_errno(error.value()));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  folder_ = dir;
  file_ = dir / std::string(file_name);
}

PdfDownload::~PdfDownload() {
  // Closed first, since some systems refuse to delete a file that is still open.
  out_.close();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool PdfDownload::accept_length(std::string_view content_length) {
  std::uint64_t announced = 0;
  // A length that is not a number is let through, because write counts the real bytes anyway; one
  // too big for 64 bits is refused as too large.
  auto [end, ec] = std::from_chars(content_length.data(), content_length.data() + content_length.size(), announced);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && announced > kMaxPdfBytes)) {
    failure_ = AppError::validation("file is too large");
    return false;
  }
  return true;
}

bool PdfDownload::open() {
  out_.open(file_, std::ios::binary | std::ios::trunc);
  if (!out_) {
    failure_ = AppError::io("cannot create the download file", is_disk_full_errno(errno));
    return false;
  }
  return true;
}

bool PdfDownload::write(std::string_view chunk) {
  total_ += chunk.size();
  // Tested before writing, so the piece that crosses the limit never reaches the disk; exactly
  // kMaxPdfBytes is still accepted.
  if (total_ > kMaxPdfBytes) {
    failure_ = AppError::validation("file is too large");
    return false;
  }
  out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  if (!out_) {
    // The stream keeps the system error of its failed write.
    failure_ = AppError::io("cannot write the download file", is_disk_full_errno(errno));
    return false;
  }
  return true;
}

void PdfDownload::finish() {
  // Buffered bytes may fail only now, so the stream is tested after the flush and before the file
  // is read back.
  out_.flush();
  if (!out_) throw AppError::io("cannot write the download file", is_disk_full_errno(errno));
  out_.close();
  if (!starts_like_pdf(file_)) throw AppError::source("the file is not a PDF");
}

}  // namespace pendrel::research
