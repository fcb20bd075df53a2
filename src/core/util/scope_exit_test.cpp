#include "core/util/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pendrel::util {
namespace {

struct Runs {
  int always = 0;
  int on_failure = 0;
};

void leave(Runs& runs, bool fail) {
  ScopeExit always([&] { ++runs.always; });
  OnFailure on_failure([&] { ++runs.on_failure; });
  if (fail) throw std::runtime_error("failed");
}

TEST(ScopeExit, RunsOnEveryExitAndOnFailureOnlyWhenAnExceptionLeavesTheScope) {
  Runs ok;
  leave(ok, false);
  EXPECT_EQ(ok.always, 1);
  EXPECT_EQ(ok.on_failure, 0);

  Runs failed;
  EXPECT_THROW(leave(failed, true), std::runtime_error);  // the exception is passed on unchanged
  EXPECT_EQ(failed.always, 1);
  EXPECT_EQ(failed.on_failure, 1);
}

// A scope that succeeds while an outer one unwinds (a destructor doing work) is no failure.
TEST(ScopeExit, OnFailureMadeDuringUnwindingSkipsAScopeThatSucceeds) {
  Runs inner;
  struct Cleaner {
    Runs& runs;
    ~Cleaner() { leave(runs, false); }
  };
  EXPECT_THROW(
      {
        Cleaner cleaner{inner};
        throw std::runtime_error("outer");
      },
      std::runtime_error);
  EXPECT_EQ(inner.always, 1);
  EXPECT_EQ(inner.on_failure, 0);
}

}  // namespace
}  // namespace pendrel::util
