/*
 * Checks the billing rules with worked figures for durations, increments and rates. The first
 * tests call the charge functions directly; the split tests mostly go through expect_split, which
 * compares each priced line with its expected minutes and cents and with the type it came from.
 * The refusal tests also compare the error's exact text, so rewording a message in the rules
 * breaks them.
 */
#include "core/billing/rules.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/util/app_error.h"

namespace pendrel::billing {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One duration and increment with the charge expected under both pricings. The number in a field's
// name is the rate in cents: 25000 per line, or 15000 per hour, which is 250 a minute.
struct SingleCase {
  std::int64_t duration_s;
  std::int64_t increment;
  Charge flat_25000;
  Charge hourly_15000;
};

// 61 s at 6 minutes is 2 whole minutes when flat but one increment, 6 minutes or 1500 cents, when
// hourly. Increments of 0 and -5 count as 1, so the same 61 s then bills 2 minutes, 500 cents.
TEST(BillSingleType, FlatRoundsToWholeMinutesAndHourlyToWholeIncrements) {
  const SingleCase cases[] = {
      {0, 6, {0, 25000}, {6, 1500}},      {1, 6, {1, 25000}, {6, 1500}},
      {60, 6, {1, 25000}, {6, 1500}},     {61, 6, {2, 25000}, {6, 1500}},
      {360, 6, {6, 25000}, {6, 1500}},    {361, 6, {7, 25000}, {12, 3000}},
      {2000, 6, {34, 25000}, {36, 9000}}, {2000, 15, {34, 25000}, {45, 11250}},
      {3600, 6, {60, 25000}, {60, 15000}}, {61, 0, {2, 25000}, {2, 500}},
      {61, -5, {2, 25000}, {2, 500}},     {61, 1, {2, 25000}, {2, 500}},
      {-30, 6, {0, 25000}, {6, 1500}},  // a negative duration counts as 0 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duration_s << " s at " << c.increment);
    EXPECT_EQ(bill_single_type(Pricing::Flat, 25000, c.duration_s, c.increment), c.flat_25000);
    EXPECT_EQ(bill_single_type(Pricing::Hourly, 15000, c.duration_s, c.increment), c.hourly_15000);
    EXPECT_EQ(total_billed_minutes(c.duration_s, c.increment), c.hourly_15000.billed_minutes);
  }
}

TEST(BillSingleType, HourlyAmountsRoundToTheNearestCentHalvesUp) {
  // 360 s is 6 minutes, a tenth of an hour: 9994 gives 999.4 cents and rounds down, 9995 gives
  // 999.5 and rounds up. In the last case 12345 x 7 / 60 is 1440.25.
  EXPECT_EQ(bill_single_type(Pricing::Hourly, 9994, 360, 6).amount_cents, 999);
  EXPECT_EQ(bill_single_type(Pricing::Hourly, 9995, 360, 6).amount_cents, 1000);
  EXPECT_EQ(bill_single_type(Pricing::Hourly, 9999, 360, 6).amount_cents, 1000);
  EXPECT_EQ(bill_single_type(Pricing::Hourly, 12345, 420, 1).amount_cents, 1440);
}

TEST(BillSingleType, ValuesFarOutsideTheLimitsSaturateInsteadOfOverflowing) {
  // A synced increment or rate far beyond what saving allows never reaches undefined behaviour.
  EXPECT_EQ(bill_single_type(Pricing::Hourly, 15000, 10, kMax).billed_minutes, kMax);
  // kMax times 60 minutes saturates to kMax before the division by 60.
  EXPECT_EQ(bill_single_type(Pricing::Hourly, kMax, 3600, 6), (Charge{60, kMax / 60}));
  // 360 does not divide kMax, so rounding up adds one increment to the truncated quotient.
  EXPECT_EQ(total_billed_minutes(kMax, 6), 6 * ((kMax / 360) + 1));
  // 60 times this increment saturates to a block of kMax seconds, which the duration fills exactly
  // once: one increment.
  EXPECT_EQ(total_billed_minutes(kMax, kMax / 2), kMax / 2);
  EXPECT_EQ(bill_single_type(Pricing::Flat, 100, kMax, 6).billed_minutes, kMax / 60 + 1);
}

// Both names derive from the id, so expect_split can tell which type a line was priced with.
RevisionType type(std::string id, Pricing pricing, std::int64_t rate) {
  return RevisionType{id, id + "_es", id + "_en", pricing, rate, 1, true};
}

struct Expected {
  std::int64_t minutes;
  std::int64_t amount;
};

void expect_split(const std::vector<RevisionType>& types, const std::vector<CloseLine>& lines,
                  std::int64_t duration_s, std::int64_t increment,
                  const std::vector<Expected>& expected) {
  const auto priced = split_billed_time(types, lines, duration_s, increment);
  // Ends the helper when the sizes differ, before expected[k] could be read out of bounds; the
  // calling test carries on.
  ASSERT_EQ(priced.size(), expected.size());
  for (std::size_t k = 0; k < priced.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(priced[k].billed_minutes, expected[k].minutes);
    EXPECT_EQ(priced[k].amount_cents, expected[k].amount);
    EXPECT_EQ(priced[k].revision_type_id, types[k].id);
    EXPECT_EQ(priced[k].revision_type_name_es, types[k].name_es);
    EXPECT_EQ(priced[k].pricing, types[k].pricing);
    EXPECT_EQ(priced[k].rate_cents, types[k].rate_cents);
  }
}

// 2000 s is 36 minutes, six increments for four lines: 2, 2, 1 and 1. The flat line takes its
// share of minutes like the others but costs its full 50000.
TEST(SplitBilledTime, SeveralLinesShareTheHourlyTotalWholeIncrementsFirstLinesFirst) {
  expect_split({type("a", Pricing::Hourly, 15000), type("b", Pricing::Hourly, 12000),
                type("c", Pricing::Flat, 50000), type("d", Pricing::Hourly, 9000)},
               {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}}, 2000, 6,
               {{12, 3000}, {12, 2400}, {6, 50000}, {6, 900}});
}

TEST(SplitBilledTime, MoreLinesThanIncrementsLeavesTheLastLinesAtZero) {
  std::vector<RevisionType> types;
  std::vector<CloseLine> lines;
  for (int k = 0; k < 8; ++k) {
    types.push_back(type("t" + std::to_string(k), Pricing::Hourly, 15000));
    lines.push_back({types.back().id, {}});
  }
  // The 6 increments run out after the sixth line; the last two hourly lines get 0 minutes and
  // cost nothing.
  expect_split(types, lines, 2000, 6,
               {{6, 1500}, {6, 1500}, {6, 1500}, {6, 1500}, {6, 1500}, {6, 1500}, {0, 0}, {0, 0}});
  // A duration of 0 s still bills one increment, which the first line takes. The flat line has 0
  // minutes yet charges its rate.
  expect_split({type("a", Pricing::Hourly, 15000), type("b", Pricing::Flat, 50000)},
               {{"a", {}}, {"b", {}}}, 0, 6, {{6, 1500}, {0, 50000}});
}

TEST(SplitBilledTime, ExplicitMinutesReplaceOnlyThatLinesDefault) {
  // 5400 s is 90 minutes, six increments of 15; the second line keeps its half, 45, whatever is
  // sent for the first.
  expect_split({type("a", Pricing::Hourly, 12000), type("b", Pricing::Flat, 50000)},
               {{"a", 45}, {"b", {}}}, 5400, 15, {{45, 9000}, {45, 50000}});
  // One line with explicit minutes ignores the increment; 0 stands and flat still charges.
  expect_split({type("a", Pricing::Hourly, 12345)}, {{"a", 7}}, 5400, 6, {{7, 1440}});
  expect_split({type("a", Pricing::Flat, 25000)}, {{"a", 0}}, 5400, 6, {{0, 25000}});
  // Exactly the upper limit is accepted, even for a session of 0 s: 6000 x 100000 / 60 is
  // 10000000.
  expect_split({type("a", Pricing::Hourly, 6000)}, {{"a", 100000}}, 0, 6, {{100000, 10000000}});
}

TEST(SplitBilledTime, MinutesOutsideZeroToOneHundredThousandAreRefused) {
  // Hourly defaults move in steps of 6 minutes, from 99996 straight to 100002, while flat ones
  // move by single minutes, so only the flat case can meet the limit of 100000 exactly.
  const struct {
    std::int64_t duration_s;
    Pricing pricing;
    std::optional<std::int64_t> minutes;
    bool accepted;
  } cases[] = {
      {6000001, Pricing::Hourly, {}, false},  // default 100002 minutes
      {5999760, Pricing::Hourly, {}, true},   // 16666 increments: 99996 minutes
      {6000000, Pricing::Flat, {}, true},     // 100000 minutes
      {6000001, Pricing::Flat, {}, false},
      {0, Pricing::Hourly, 100001, false},
      {0, Pricing::Hourly, -1, false},
      {0, Pricing::Flat, kMax, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration_s);
    auto run = [&] { return split_billed_time({type("a", c.pricing, 100)}, {{"a", c.minutes}}, c.duration_s, 6); };
    if (c.accepted) {
      EXPECT_NO_THROW(run());
    } else {
      try {
        run();
        // Records a failure without leaving the test, so the remaining cases still run.
        ADD_FAILURE() << "accepted";
      } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), AppError::Kind::Validation);
        EXPECT_EQ(e.text(), "billed time out of range");
      }
    }
  }
}

// Both lines are out of range; the exception leaves the function, so no partly priced list is
// returned.
TEST(SplitBilledTime, TheFirstRefusedLineStopsTheSplit) {
  try {
    split_billed_time({type("a", Pricing::Hourly, 100), type("b", Pricing::Hourly, 100)},
                      {{"a", -1}, {"b", 100001}}, 0, 6);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "billed time out of range");
  }
}

TEST(PriceCloseLine, AStoredRateBeyondTheSavingLimitIsRefusedNotMultiplied) {
  try {
    // The range check comes before the multiplication, so the rate is refused although the 60
    // minutes are fine.
    price_close_line(type("a", Pricing::Hourly, kMax), {"a", 60}, 0);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "rate out of range");
  }
  // The highest rate for the most minutes: 10000000000000 / 60 is 166666666666.67, rounded up, the
  // same value as kMaxLineAmountCents.
  EXPECT_EQ(price_close_line(type("a", Pricing::Hourly, kMaxRateCents), {"a", 100000}, 0).amount_cents,
            166666666667);
}

}  // namespace
}  // namespace pendrel::billing
