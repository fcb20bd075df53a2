// Threads over a file's segments, so that reading, the cryptography and writing overlap instead
// of taking turns: a reader fills input buffers, two transformers (the calling thread and one
// more) turn them into output buffers, a writer drains them. Reading and writing take the
// segments in order; two small rings of buffers (eight each) bound memory at a few segments
// whatever the file's size. A run of one or two segments takes the stages in turn on the calling
// thread instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace pendrel::vault {

struct SegmentStages {
  // Fills `buffer` with segment `index`'s input and answers how many bytes it holds. Runs on
  // the reader thread, for index 0, 1, 2, ... in order.
  std::function<std::size_t(std::uint64_t index, std::span<std::uint8_t> buffer)> read;
  // Turns the input of segment `index` into its output; answers the output's size. Runs on two
  // threads at once for different segments (each thread's segments in order), so it must only
  // read what it shares with other segments.
  std::function<std::size_t(std::uint64_t index, std::span<const std::uint8_t> in, std::span<std::uint8_t> out)>
      transform;
  // Takes the output of segment `index`. Runs on the writer thread, in order.
  std::function<void(std::uint64_t index, std::span<const std::uint8_t> out)> write;
};

// Runs `count` segments through the stages with input buffers of `in_size` and output buffers
// of `out_size` bytes. The first exception any stage throws stops every stage (none starts
// another segment) and is rethrown here once all threads have ended.
void run_segment_pipeline(std::uint64_t count, std::size_t in_size, std::size_t out_size,
                          const SegmentStages& stages);

}  // namespace pendrel::vault
