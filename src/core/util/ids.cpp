#include "core/util/ids.h"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/util/encoding.h"

namespace pendrel::util {

namespace {

constexpr std::uint64_t kCounterBits = 42;
constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << kCounterBits;
// A fresh counter leaves its top bit clear so that it has room to count up within a millisecond.
constexpr std::uint64_t kFreshCounterMask = (std::uint64_t{1} << (kCounterBits - 1)) - 1;

struct Generator {
  std::mutex mutex;
  std::uint64_t last_ms = 0;
  std::uint64_t counter = 0;
};

Generator& generator() {
  static Generator g;
  return g;
}

std::uint64_t random_u64() {
  static const int ready = sodium_init();
  (void)ready;
  std::uint64_t value = 0;
  // libsodium reads the kernel's random source (getrandom); it aborts rather than return bad
  // bytes, so there is no failure to report here.
  randombytes_buf(&value, sizeof value);
  return value;
}

}  // namespace

std::string new_id() {
  using namespace std::chrono;
  const auto now_ms = static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());

  std::uint64_t ms = 0;
  std::uint64_t counter = 0;
  {
    Generator& g = generator();
    std::lock_guard lock(g.mutex);
    if (now_ms > g.last_ms) {
      g.last_ms = now_ms;
      g.counter = random_u64() & kFreshCounterMask;
    } else {
      // Same millisecond, or the clock went back: keep counting from the last id.
      g.counter += 1;
      if (g.counter >= kCounterLimit) {
        g.last_ms += 1;
        g.counter = random_u64() & kFreshCounterMask;
      }
    }
    ms = g.last_ms;
    counter = g.counter;
  }
  std::uint32_t tail = 0;
  randombytes_buf(&tail, sizeof tail);

  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  const std::uint64_t hi12 = counter >> 30;
  const std::uint64_t lo30 = counter & ((std::uint64_t{1} << 30) - 1);
  b[6] = static_cast<std::uint8_t>(0x70 | (hi12 >> 8));
  b[7] = static_cast<std::uint8_t>(hi12);
  b[8] = static_cast<std::uint8_t>(0x80 | (lo30 >> 24));
  b[9] = static_cast<std::uint8_t>(lo30 >> 16);
  b[10] = static_cast<std::uint8_t>(lo30 >> 8);
  b[11] = static_cast<std::uint8_t>(lo30);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(tail >> (8 * (3 - i)));

  const std::string hex = to_hex(b);
  std::string out;
  out.reserve(36);
  out.append(hex, 0, 8).push_back('-');
  out.append(hex, 8, 4).push_back('-');
  out.append(hex, 12, 4).push_back('-');
  out.append(hex, 16, 4).push_back('-');
  out.append(hex, 20, 12);
  return out;
}

}  // namespace pendrel::util
