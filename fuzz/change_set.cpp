// A change set from another computer: the header JSON (the first line of the input) and the
// raw DEFLATE body (the rest), read as the import reads them. Every record read renders to a
// line that reads back the same, and records written into a body read back the same.
#include "core/sync/change_file.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  const auto newline = input.find('\n');
  const auto header = input.substr(0, newline);
  (void)sync::read_change_set_header(header);
  if (newline == std::string_view::npos) return 0;
  auto body_text = input.substr(newline + 1);
  std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(body_text.data()), body_text.size());

  // Small limits so that a bomb is refused quickly.
  sync::InflateLimits limits{.max_total = 8u << 20, .max_line = 1u << 20};
  std::vector<sync::Record> records;
  try {
    sync::RecordReader reader(body, limits);
    while (auto line = reader.next_line()) {
      try {
        records.push_back(sync::parse_record(*line));
      } catch (const AppError&) {
      }
    }
  } catch (const AppError&) {
  }

  sync::RecordWriter writer;
  std::vector<std::string> rendered;
  for (const auto& record : records) {
    std::string line;
    try {
      line = sync::render_record(record);
    } catch (const AppError&) {
      continue;  // a text that is not UTF-8 cannot be written
    }
    FUZZ_CHECK(sync::render_record(sync::parse_record(line)) == line);
    writer.write(record);
    rendered.push_back(std::move(line));
  }
  auto written = writer.finish();
  sync::RecordReader again(written);
  std::size_t i = 0;
  while (auto line = again.next_line()) {
    FUZZ_CHECK(i < rendered.size() && *line == rendered[i]);
    ++i;
  }
  FUZZ_CHECK(i == rendered.size());
  return 0;
}
