// A whole number of a row (cents, minutes, seconds) or a sum of such numbers, as a screen shows
// it: the number, or why there is none to show. A row written before values were checked may
// hold another type where a number belongs (damaged); sums are added in 128 bits, so that one
// beyond the 64-bit range is an overflow, never a wrong number.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::db {

// What an answer gives in place of a figure that is no number.
inline constexpr std::string_view kDamagedFigure = "damaged";
inline constexpr std::string_view kOverflowFigure = "overflow";

class Figure {
 public:
  enum class State { Number, Damaged, Overflow };

  constexpr Figure() = default;
  constexpr Figure(std::int64_t value) : sum_(value) {}  // NOLINT: a number is a figure
  // A figure made in a wider type (a product, a share); outside the 64-bit range it is an
  // overflow.
  static constexpr Figure of_wide(__int128 value) {
    Figure out;
    out.sum_ = value;
    return out;
  }
  static constexpr Figure damaged() {
    Figure out;
    out.damaged_ = true;
    return out;
  }

  // Sums of fewer than 2^64 figures cannot leave 128 bits. A damaged term makes the sum damaged:
  // what it adds up to is not known.
  constexpr Figure& operator+=(const Figure& other) {
    sum_ += other.sum_;
    damaged_ = damaged_ || other.damaged_;
    return *this;
  }
  constexpr Figure& operator-=(const Figure& other) {
    sum_ -= other.sum_;
    damaged_ = damaged_ || other.damaged_;
    return *this;
  }
  friend constexpr Figure operator+(Figure a, const Figure& b) { return a += b; }
  friend constexpr Figure operator-(Figure a, const Figure& b) { return a -= b; }

  constexpr State state() const {
    if (damaged_) return State::Damaged;
    if (sum_ > std::numeric_limits<std::int64_t>::max() || sum_ < std::numeric_limits<std::int64_t>::min()) {
      return State::Overflow;
    }
    return State::Number;
  }
  constexpr bool is_number() const { return state() == State::Number; }
  // The number; nothing when damaged or beyond the 64-bit range.
  constexpr std::optional<std::int64_t> number() const {
    if (!is_number()) return std::nullopt;
    return static_cast<std::int64_t>(sum_);
  }
  // kDamagedFigure or kOverflowFigure; nothing for a number.
  constexpr std::optional<std::string_view> mark() const {
    switch (state()) {
      case State::Damaged: return kDamagedFigure;
      case State::Overflow: return kOverflowFigure;
      case State::Number: break;
    }
    return std::nullopt;
  }
  // The whole value for ordering and for arithmetic in the wider type (0 when damaged).
  constexpr __int128 wide() const { return damaged_ ? 0 : sum_; }

  // Equal numbers (compared whole, beyond 64 bits too), or both damaged.
  constexpr bool operator==(const Figure& other) const {
    if (damaged_ || other.damaged_) return damaged_ == other.damaged_;
    return sum_ == other.sum_;
  }

 private:
  __int128 sum_ = 0;
  bool damaged_ = false;
};

// A figure as JSON: its number, or its mark as text. Found by nlohmann::json for either kind of
// value (json, ordered_json), without this header including it.
template <class Json>
void to_json(Json& out, const Figure& figure) {
  if (const std::optional<std::string_view> mark = figure.mark()) {
    out = std::string(*mark);
  } else {
    out = *figure.number();
  }
}

}  // namespace pendrel::db
