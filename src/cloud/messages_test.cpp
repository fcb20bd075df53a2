// The strict readers of the cloud service's answers.
#include <gtest/gtest.h>

#include "cloud/messages.h"

namespace pendrel::cloud {
namespace {

// Gives each record a plain function of the same type, so one table can hold them all. Only
// Unreadable counts as a refusal; another exception escapes and fails the test.
template <typename R>
bool reads(std::string_view text) {
  try {
    parse_record<R>(text);
    return true;
  } catch (const Unreadable&) {
    return false;
  }
}

// Many cases sit on either side of a limit. For Started, ["u",5] has no third value for
// part_count, while ["u",5,1,[],9] has five values for four names. 4294967295 is the largest keep
// that fits 32 bits, and 4294967296 is one too many. A missing parts list is accepted and a null
// one refused, whereas seq may be null.
TEST(Messages, ReadersAcceptAndRefuseByTheRules) {
  struct Case {
    bool (*read)(std::string_view);
    std::string text;
    bool ok;
  } cases[] = {
      {reads<Started>, R"({"id":"u","part_size":5,"part_count":1})", true},
      {reads<Started>, R"({"id":"u","part_size":5,"part_count":1,"parts":null})", false},
      {reads<Started>, R"(["u",5,1])", true},
      {reads<Started>, R"(["u",5])", false},
      {reads<Started>, R"(["u",5,1,[],9])", false},
      {reads<Started>, R"({"id":"u","part_size":5,"part_count":4294967296})", false},
      {reads<Uploaded>, R"({"id":"u","seq":null})", true},
      {reads<Uploaded>, R"({"id":"u","id":"v"})", false},
      {reads<SyncChanges>, R"({"changes":[{"id":"c","seq":-3,"device_name":"d","this_device":true,"size_bytes":10,"url":"u","x":{}}],"last_seq":0,"y":1})", true},
      {reads<SyncChanges>, R"({"changes":[{"id":"c","seq":1,"device_name":"d","this_device":true,"size_bytes":-10,"url":"u"}],"last_seq":0})", false},
      {reads<SyncChanges>, R"({"changes":[{"id":"c","seq":1,"device_name":"d","this_device":true,"size_bytes":10.0,"url":"u"}],"last_seq":0})", false},
      {reads<SyncChanges>, R"({"changes":[],"last_seq":0} {})", false},
      {reads<SyncChanges>, R"(  {"changes":[],"last_seq":0}  )", true},
      {reads<CloudBackups>, R"({"backups":[],"used_bytes":0,"quota_bytes":0,"max_bytes":0,"keep":4294967295})", true},
      {reads<CloudBackups>, R"({"backups":[],"used_bytes":0,"quota_bytes":0,"max_bytes":0,"keep":4294967296})", false},
      {reads<DownloadLink>, R"({"url":"u","size_bytes":18446744073709551615})", true},
      {reads<DownloadLink>, R"({"url":"u","size_bytes":18446744073709551616})", false},
      {reads<ErrorBody>, R"({"error":{"code":"x","extra":[1]}})", true},
      {reads<ErrorBody>, R"({"error":{"details":1}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.ok) << c.text;
  // The table shows only whether a text is accepted; these two look at the value. A negative seq
  // must keep its sign, and a missing one must stay empty rather than become 0.
  EXPECT_EQ(parse_record<Uploaded>(R"({"id":"u","seq":-5})").seq, -5);
  EXPECT_FALSE(parse_record<Uploaded>(R"({"id":"u"})").seq);
}

TEST(Messages, DetailNumbersAndNeededParts) {
  using nlohmann::json;
  EXPECT_EQ(detail_number(json::parse(R"({"max_bytes":5})"), "max_bytes"), 5u);
  // A string, a negative number and a fraction fail on the value's kind or sign, null and [5]
  // because they are no object. Details are not read by position as records are, so [5] gives 0
  // and not 5.
  for (const char* text : {R"({"max_bytes":"5"})", R"({"max_bytes":-5})", R"({"max_bytes":1.5})", "null", "[5]"}) {
    EXPECT_EQ(detail_number(json::parse(text), "max_bytes"), 0u) << text;
  }
  EXPECT_EQ(parts_needed(json::parse(R"({"parts_needed":[1,2,3]})")), (std::vector<std::uint32_t>{1, 2, 3}));
  // The list [1,-2] starts with a good number, so it shows that no partial list comes back. In
  // "{}" the key itself is missing.
  for (const char* text : {R"({"parts_needed":[1,-2]})", R"({"parts_needed":[1.5]})", R"({"parts_needed":["2"]})",
                           R"({"parts_needed":[4294967296]})", "null", "{}"}) {
    EXPECT_FALSE(parts_needed(json::parse(text))) << text;
  }
}

}  // namespace
}  // namespace pendrel::cloud
