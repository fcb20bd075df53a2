// Clean-up written once for every way out of a scope: ScopeExit runs it however the scope is
// left, OnFailure only when an exception leaves it (a temporary file removed when writing fails,
// kept when it succeeds). The exception itself always travels on unchanged.
#pragma once

#include <exception>
#include <utility>

namespace pendrel::util {

// Runs `fn` when the scope is left. `fn` must not throw: it runs from a destructor, possibly
// while an exception is on its way out.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() noexcept { fn_(); }

 private:
  F fn_;
};

// Runs `fn` only when the scope is left by an exception thrown after the guard was made;
// a normal exit (return, end of block) skips it. The same rule as ScopeExit for `fn`.
template <class F>
class OnFailure {
 public:
  explicit OnFailure(F fn) : fn_(std::move(fn)), uncaught_at_entry_(std::uncaught_exceptions()) {}
  OnFailure(const OnFailure&) = delete;
  OnFailure& operator=(const OnFailure&) = delete;
  ~OnFailure() noexcept {
    // Counted rather than tested: a guard made inside a destructor that runs during unwinding
    // sees an exception in flight that is not its scope's failure.
    if (std::uncaught_exceptions() > uncaught_at_entry_) fn_();
  }

 private:
  F fn_;
  int uncaught_at_entry_;
};

}  // namespace pendrel::util
