// The rows of a report set aside while its PDF is made: written once, under the state lock, into
// an unnamed file of the data folder, and read back in order as often as the layout goes through
// the table, without the lock and a few rows at a time. The file is sealed with a key of its own
// that lives only in memory, and it has no name: it is gone with the spill, or with the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/util/secret.h"

namespace pendrel::reports {

// The rows a spill keeps in memory at once, writing or reading: about a page of the report's
// table.
inline constexpr std::int64_t kSpillRows = 32;

class RowSpill {
 public:
  // An unnamed file in `dir` (mode 0600). AppError io when it cannot be made.
  explicit RowSpill(const std::filesystem::path& dir);
  RowSpill(RowSpill&& other) noexcept;
  RowSpill& operator=(RowSpill&& other) noexcept;
  RowSpill(const RowSpill&) = delete;
  RowSpill& operator=(const RowSpill&) = delete;
  ~RowSpill();

  // Appends one row's text. AppError io when it cannot be written.
  void add(std::string_view row);
  // Writes what is still held; the rows are then read, and no more added.
  void finish();

  std::int64_t count() const { return count_; }
  // Hands every row to `each`, in order; each view is valid during its call only. AppError io
  // when the file cannot be read or was changed.
  void read(const std::function<void(std::string_view row)>& each) const;

  // The most rows held in memory at once, writing or reading, since the spill was made.
  std::int64_t peak_rows_held() const { return peak_rows_held_; }

 private:
  void seal();
  void note_held(std::int64_t rows) const;

  int fd_ = -1;
  util::SecretBytes key_;
  std::string pending_;  // rows not yet written, each as its length (4 bytes) and its text
  std::int64_t pending_rows_ = 0;
  std::int64_t count_ = 0;
  std::uint64_t chunks_ = 0;
  std::uint64_t size_ = 0;
  mutable std::int64_t peak_rows_held_ = 0;
};

}  // namespace pendrel::reports
