// Memory for the large tables one computation fills and drops (the figures of every session of
// a report): taken in pieces, never given back one by one, freed all at once with the arena.
// After a first small chunk it is mapped in chunks of 2 MiB, aligned and advised for huge pages,
// so that filling megabytes of it costs a few page faults rather than one per 4 KiB page (on a
// virtual machine each of those costs tens of microseconds). Where huge pages are not to be had
// the memory is the same, only slower to fill. One thread at a time.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace pendrel::util {

class PageArena {
 public:
  PageArena() = default;
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;
  ~PageArena();

  // `count` elements of T, zeroed, valid as long as the arena; T is a plain record (its
  // destructor is never run). Throws std::bad_alloc when no memory can be mapped.
  template <class T>
  T* take(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (count > max_bytes() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(take_bytes(count * sizeof(T), alignof(T)));
  }

  // What the arena has mapped so far.
  std::size_t mapped_bytes() const;

 private:
  struct Chunk {
    void* base;
    std::size_t size;
  };
  static constexpr std::size_t max_bytes() { return std::size_t(1) << 48; }
  void* take_bytes(std::size_t bytes, std::size_t align);
  void add_chunk(std::size_t at_least);

  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace pendrel::util
