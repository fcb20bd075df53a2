// A sealed vault file: its header, its length rule and its segments, read as a stored file
// (which may come from a backup or another computer); and the input sealed and read back,
// whole and through the range reader, to the same bytes.
#include "core/util/app_error.h"
#include "core/vault/sealed_file.h"
#include "fuzz_support.h"

using namespace pendrel;

namespace {

const std::array<std::uint8_t, 32> kFileKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

util::SecretBytes key() { return util::SecretBytes(std::span<const std::uint8_t>(kFileKey)); }

std::vector<std::uint8_t> read_all(vault::SealedFile file) {
  std::vector<std::uint8_t> out;
  const auto length = file.length();
  vault::SealedRangeReader reader(std::move(file), 0, length);
  std::vector<std::uint8_t> buffer(7000);
  while (reader.remaining() > 0) {
    auto n = reader.read(buffer);
    FUZZ_CHECK(n > 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once: every input overwrites the same files, so nothing of one input reaches the next.
  static const auto dir = fuzz::fresh_folder("sealed_file");
  fuzz::write_file(dir / "stored", fuzz::text(data, size));
  try {
    auto file = vault::open_sealed_file(dir / "stored", key());
    for (std::uint64_t i = 0; i < file.segments() && i < 8; ++i) {
      try {
        (void)vault::open_segment(file, i);
      } catch (const AppError&) {
      }
    }
    try {
      (void)vault::open_segment(file, file.segments());  // one beyond the last
    } catch (const AppError&) {
    }
    (void)read_all(std::move(file));
  } catch (const AppError&) {
  }

  std::span<const std::uint8_t> plain(data, size);
  vault::MemorySource source(plain);
  (void)vault::seal_stream(source, size, kFileKey, dir / "sealed");
  auto sealed = vault::open_sealed_file(dir / "sealed", key());
  FUZZ_CHECK(sealed.length() == size);
  FUZZ_CHECK(std::filesystem::file_size(dir / "sealed") == vault::sealed_size(size));
  auto back = read_all(std::move(sealed));
  FUZZ_CHECK(std::equal(back.begin(), back.end(), plain.begin(), plain.end()));
  return 0;
}
