#include "core/util/page_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace pendrel::util {

namespace {

// A small report fits the first chunk, which is not worth a huge page of its own.
constexpr std::size_t kFirstChunk = std::size_t(256) << 10;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

PageArena::~PageArena() {
  for (const Chunk& chunk : chunks_) munmap(chunk.base, chunk.size);
}

std::size_t PageArena::mapped_bytes() const {
  std::size_t total = 0;
  for (const Chunk& chunk : chunks_) total += chunk.size;
  return total;
}

void* PageArena::take_bytes(std::size_t bytes, std::size_t align) {
  auto at = reinterpret_cast<std::uintptr_t>(next_);
  at = round_up(at, align);
  if (next_ == nullptr || at + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
    add_chunk(bytes + align);
    at = round_up(reinterpret_cast<std::uintptr_t>(next_), align);
  }
  next_ = reinterpret_cast<char*>(at + bytes);
  return reinterpret_cast<void*>(at);
}

void PageArena::add_chunk(std::size_t at_least) {
  chunks_.reserve(chunks_.size() + 1);  // so that no mapping below is ever lost to a throw
  if (chunks_.empty() && at_least <= kFirstChunk) {
    void* base = mmap(nullptr, kFirstChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    chunks_.push_back({base, kFirstChunk});
    next_ = static_cast<char*>(base);
    end_ = next_ + kFirstChunk;
    return;
  }
  // Twice what the arena holds, so that a large table takes few chunks; whole huge pages, on a
  // huge page's boundary (the mapping is made larger by one and its ends cut off).
  const std::size_t size = round_up(std::max(at_least, std::max(kHugePage, mapped_bytes())), kHugePage);
  void* wide = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (wide == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(wide);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) munmap(wide, aligned - start);
  const std::uintptr_t tail = start + size + kHugePage - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* base = reinterpret_cast<void*>(aligned);
  // Only advice: without it (or without huge pages) the memory is the same.
  madvise(base, size, MADV_HUGEPAGE);
  chunks_.push_back({base, size});
  next_ = static_cast<char*>(base);
  end_ = next_ + size;
}

}  // namespace pendrel::util
