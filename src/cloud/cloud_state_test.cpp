// The transfer slot's hand-over between a running transfer and the push a closing window needs.
#include <gtest/gtest.h>

#include "cloud/cloud_state.h"

namespace pendrel::cloud {
namespace {

TEST(CloudSlot, ClosingClaimsAPushOrHandsTheRunningTransferOverToOne) {
  struct Case {
    const char* name;
    std::optional<Phase> running;  // the transfer in the slot when the window closes
    bool push_needed;
    bool wait;
    bool push_claimed_now;       // the close claimed the empty slot for its push
    bool push_after_transfer;    // the transfer's end hands the slot to the push
  } cases[] = {
      {"idle, nothing to send", std::nullopt, false, false, false, false},
      {"idle, changes to send", std::nullopt, true, true, true, false},
      {"a backup, nothing to send", Phase::Uploading, false, true, false, false},
      {"a backup, changes to send", Phase::Uploading, true, true, false, true},
      {"a fetch, changes to send", Phase::Downloading, true, true, false, true},
      {"a sync pass, changes to send", Phase::Syncing, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud cloud(ServiceClient{});
    std::shared_ptr<CancelFlag> running;
    if (c.running) running = cloud.claim(*c.running);
    auto step = cloud.prepare_close(c.push_needed);
    EXPECT_EQ(step.wait, c.wait);
    EXPECT_EQ(step.push != nullptr, c.push_claimed_now);
    if (step.push) {
      ASSERT_TRUE(cloud.busy());
      EXPECT_EQ(cloud.busy()->phase, Phase::Syncing);
      // A backup asked for meanwhile finds the slot taken.
      EXPECT_THROW(cloud.claim(Phase::Preparing), AppError);
    }
    if (!c.running) continue;
    auto push = c.running == Phase::Syncing ? (cloud.clear(), nullptr) : cloud.end_transfer();
    EXPECT_EQ(push != nullptr, c.push_after_transfer);
    if (push) {
      // Never empty in between: the push holds the slot with a flag of its own.
      ASSERT_TRUE(cloud.busy());
      EXPECT_EQ(cloud.busy()->phase, Phase::Syncing);
      EXPECT_NE(push, running);
      cloud.clear();
    }
    EXPECT_FALSE(cloud.busy());
    // The request does not outlive its transfer: the next transfer ends without a push.
    cloud.claim(Phase::Uploading);
    EXPECT_EQ(cloud.end_transfer(), nullptr);
  }
}

}  // namespace
}  // namespace pendrel::cloud
