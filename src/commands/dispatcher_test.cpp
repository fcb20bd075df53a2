/*
 * Drives the command dispatcher from outside: a test sends a name and a JSON body, then checks the
 * kind, text and value of the reply. Most tests share a fixture that builds services over a
 * temporary directory and a test host, and a dispatcher made on first use over the program's
 * table, or over a table of small jobs that fail, wait or answer odd bytes on purpose. A test with
 * its own table installs it before its first call. Jobs answer on other threads, so a test waits
 * on a promise, or for the dispatcher to end, before it reads what a callback wrote.
 */
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime.h"
#include "commands/command_dispatcher.h"
#include "commands/link_paths.h"
#include "core/db/db.h"
#include "core/util/app_error.h"
#include "core/util/files.h"
#include "testing/fake_host.h"
#include "testing/services.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A dispatcher over the program's table, or over a table of the test's own commands.
class DispatcherTest : public ::testing::Test {
 protected:
  // The version, the in-memory credentials and the two research addresses are fixed here, so that
  // the link tests can compare whole addresses with literals. The addresses are set after the
  // feature states have been added to the services.
  DispatcherTest() {
    app::StateRecord record;
    record.data_dir = dir_.path();
    record.version = "1.1.1";
    record.clock = app::system_clock();
    record.credentials = std::make_unique<keys::MemoryCredentialStore>(backing_, "data-key-test");
    services_ = std::make_shared<app::Services>(app::AppState(std::move(record)), host_);
    testing::add_feature_states(*services_);
    research::service(*services_).site = "https://www.courtlistener.com";
    research::service(*services_).storage = "https://storage.courtlistener.com";
  }

  // Installs the table for the calls that follow. If a dispatcher already exists, the new one is
  // built first and the old one is destroyed by the assignment.
  void use_table(CommandTable table) {
    dispatcher_ = std::make_unique<CommandDispatcher>(services_, std::move(table));
  }

  // Makes an asynchronous call look like a plain one. The callback refers to a promise on this
  // stack frame, so the frame must outlive the answer: the ten-second wait merely reports a late
  // reply, and get() then goes on blocking until it comes.
  ports::Reply call(const std::string& name, const std::string& body = "{}") {
    // The program's own table is the default, built at the first call unless use_table() has run
    // before.
    if (!dispatcher_) use_table(all_commands());
    std::promise<ports::Reply> answer;
    auto future = answer.get_future();
    dispatcher_->dispatch(name, body, [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    return future.get();
  }

  // This helper and the two below return a value, so they use EXPECT: the ASSERT macros work in
  // void functions only. After a wrong kind the test is marked as failed but goes on with whatever
  // the reply holds.
  static std::string refusal(const ports::Reply& reply) {
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Refusal) << reply.value.dump();
    return reply.text;
  }
  // The reply's value keeps its members in order; the conversion to json sorts them by name, so
  // comparisons made through this helper do not depend on member order.
  static json error(const ports::Reply& reply) {
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Error) << reply.text << reply.value.dump();
    return reply.value;
  }
  static json ok(const ports::Reply& reply) {
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text << reply.value.dump();
    return reply.value;
  }

  // Members are destroyed in reverse order. The dispatcher goes first and waits for its running
  // calls, while the services, the host, the credentials and the directory still exist.
  testing::TempDir dir_;
  keys::MemoryCredentialStore::Backing backing_;
  app::TestHost host_;
  std::shared_ptr<app::Services> services_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

// The exact name is tried first, so that the refusals below come from the spelling and not from a
// command that is absent altogether.
TEST_F(DispatcherTest, NamesMatchExactlyOrAreRefusedAsNotFound) {
  ASSERT_EQ(call("research_categories").kind, ports::Reply::Kind::Ok);
  // The variants differ by case, a space at either end, a missing letter or a prefix. The one with
  // five x's is 19 + 5 = 24 bytes, as long as the longest built name, so its length alone cannot
  // rule it out. The empty name gives a text with two spaces in a row.
  for (std::string name : {"Research_categories", "RESEARCH_CATEGORIES", "research_categories ",
                           " research_categories", "research_categorie", "abc", "research_categoriesxxxxx",
                           "", "plugin:research_categories", "no_such_command"}) {
    EXPECT_EQ(refusal(call(name)), "Command " + name + " not found");
  }
  // Every built name is 4 to 24 bytes long.
  for (const auto& name : all_commands().names()) {
    EXPECT_GE(name.size(), 4u) << name;
    EXPECT_LE(name.size(), 24u) << name;
  }
}

// The interface names its commands in one module (ui/src/api/index.ts): it sends exactly the
// commands that are built, no more and no fewer.
TEST(CommandList, TheInterfaceSendsEveryBuiltCommandAndNoOther) {
  // The path is a macro set by the build. A file that cannot be opened stops the test here, before
  // an empty text could be taken for an interface that sends nothing.
  std::ifstream in(PENDREL_UI_API_SOURCE);
  ASSERT_TRUE(in) << PENDREL_UI_API_SOURCE;
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  // A set, because the interface may send one command from several places.
  std::set<std::string> sent;
  // Matches call("name") and call<Type>("name"), with white space allowed before the quote. The
  // word boundary keeps out longer identifiers such as recall, and the type argument may not
  // contain an opening parenthesis. A name passed in a variable is not found, so commands must be
  // written as literals there. The raw string needs its own delimiter because the pattern itself
  // contains a parenthesis followed by a quote.
  static const std::regex kCall(R"re(\bcall(?:<[^(]*?>)?\(\s*"([a-z_]+)")re");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kCall); it != std::sregex_iterator(); ++it) {
    sent.insert((*it)[1].str());
  }
  const std::vector<std::string> names = all_commands().names();
  EXPECT_EQ(sent, std::set<std::string>(names.begin(), names.end()));
}

// An array body counts as one without the key, while a body that is not JSON has its own text. In
// the last case the path is an object where a string is expected, and the duplicate inside it is
// reported before the wrong type, naming the inner key b but the argument path.
TEST_F(DispatcherTest, ArgumentFailuresAreThePlainTextsNamingKeyAndCommand) {
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {"{}", "invalid args `target` for command `research_open_link`: "
             "command research_open_link missing required key target"},
      {"[]", "invalid args `target` for command `research_open_link`: "
             "command research_open_link missing required key target"},
      {R"({"target": 5})", "invalid args `target` for command `research_open_link`: "
                           "invalid type: integer `5`, expected a string"},
      {R"({"target": null})", "invalid args `target` for command `research_open_link`: "
                              "invalid type: null, expected a string"},
      {R"({"target": "courtlistener", "path": ["/x"]})",
       "invalid args `path` for command `research_open_link`: invalid type: sequence, expected a string"},
      {"not json", "invalid args `target` for command `research_open_link`: command research_open_link "
                   "expected a value for key target but the IPC call used a bytes payload"},
      // A member given twice leaves the caller's meaning open: the argument is refused.
      {R"({"target": "courtlistener", "target": "rama_judicial"})",
       "invalid args `target` for command `research_open_link`: duplicate field `target`"},
      {R"({"target": "courtlistener", "path": {"a": [{"b": 1, "b": 2}]}})",
       "invalid args `path` for command `research_open_link`: duplicate field `b`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(call("research_open_link", c.body)), c.text) << c.body;
  // The command reads both arguments before it builds an address, so a refused argument must leave
  // the host untouched.
  EXPECT_TRUE(host_.opened.empty());
}

// A null path and a missing one must give equal error objects, not just equal messages. Both get
// past argument reading and fail in the command's own check, so they are errors and not refusals.
TEST_F(DispatcherTest, NullOptionalIsAbsentAndUnknownKeysAreIgnored) {
  json absent = error(call("research_open_link", R"({"target": "courtlistener"})"));
  json null = error(call("research_open_link", R"({"target": "courtlistener", "path": null})"));
  EXPECT_EQ(absent["message"], "invalid input: path is required");
  EXPECT_EQ(absent, null);

  // The key x holds a duplicate member y and the call still succeeds: duplicates matter inside an
  // argument that the command reads, not in a key it ignores.
  EXPECT_EQ(ok(call("research_open_link",
                    R"({"target": "rama_judicial", "archiveId": 3, "x": {"y": 1, "y": 2}})")),
            "https://poderjudicial.pr/");
  // A command that reads no argument does not mind a body that is not JSON.
  EXPECT_EQ(call("research_categories", "\x01 not json").kind, ports::Reply::Kind::Ok);
}

// The answer is a pair: the array of category objects, then the array of groups, each written as
// key, Spanish name and English name.
TEST_F(DispatcherTest, ResearchCategoriesAnswersFortyEightCategoriesInSevenGroups) {
  json answer = ok(call("research_categories"));
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), 2u);
  const json& categories = answer[0];
  const json& groups = answer[1];
  ASSERT_EQ(categories.size(), 48u);
  ASSERT_EQ(groups.size(), 7u);
  EXPECT_EQ(categories[0]["id"], "felony");
  EXPECT_EQ(categories[0]["group"], "criminal");
  EXPECT_EQ(categories[0]["es"], "Delitos graves");
  // Terms of several words carry their own quotation marks inside the string; the single word has
  // none.
  EXPECT_EQ(categories[0]["terms"], json({"felony", "\"delito grave\"", "\"delitos graves\""}));
  EXPECT_EQ(categories[47]["id"], "professional_ethics");
  EXPECT_EQ(groups[0], json({"criminal", "Penal", "Criminal"}));
  EXPECT_EQ(groups[6], json({"other", "Otras materias", "Other matters"}));

  // Collects the group keys first, so that every category can be checked to name a group that
  // exists.
  std::set<std::string> keys, ids;
  for (const auto& group : groups) {
    ASSERT_EQ(group.size(), 3u);
    keys.insert(group[0].get<std::string>());
  }
  for (const auto& category : categories) {
    EXPECT_EQ(category.size(), 5u);
    EXPECT_TRUE(keys.count(category["group"].get<std::string>())) << category.dump();
    EXPECT_FALSE(category["terms"].empty());
    ids.insert(category["id"].get<std::string>());
  }
  // The set drops duplicates, so 48 entries for 48 categories means that no id is used twice.
  EXPECT_EQ(ids.size(), 48u);
  EXPECT_EQ(answer, ok(call("research_categories")));
}

// A site path brings its own leading slash, while a storage path has none and the command adds it.
// The extension is matched whatever its case, as case.PDF shows. The three fixed targets never
// look at the path, so even a malformed one is ignored there.
TEST_F(DispatcherTest, OpenLinkOpensTheAddressItAnswers) {
  struct Case {
    std::string body;
    std::string address;
  } cases[] = {
      {R"({"target": "courtlistener", "path": "/opinion/123/some-case/"})",
       "https://www.courtlistener.com/opinion/123/some-case/"},
      {R"({"target": "courtlistener_storage", "path": "pdf/2020/01/02/case.PDF"})",
       "https://storage.courtlistener.com/pdf/2020/01/02/case.PDF"},
      {R"({"target": "courtlistener_api_help", "path": "ignored ../ //"})",
       "https://www.courtlistener.com/help/api/rest/"},
      {R"({"target": "courtlistener_register"})", "https://www.courtlistener.com/register/"},
      {R"({"target": "rama_judicial", "path": "//evil"})", "https://poderjudicial.pr/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok(call("research_open_link", c.body)), c.address) << c.body;
    // Stops the test if nothing was opened, because back() on an empty container is undefined.
    ASSERT_FALSE(host_.opened.empty());
    EXPECT_EQ(host_.opened.back(), c.address);
  }
}

// Targets are matched with their case. A site path must start with one slash and a storage path
// with none; both refuse a .. piece, and the storage path also refuses empty and single-dot pieces
// and the extension .exe. The two kinds answer with different texts, which shows which check
// refused.
TEST_F(DispatcherTest, OpenLinkRefusesWhatItMustNotOpen) {
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {R"({"target": "CourtListener", "path": "/ok"})", "unknown link"},
      {R"({"target": "elsewhere"})", "unknown link"},
      {R"({"target": "courtlistener_storage"})", "path is required"},
      {R"({"target": "courtlistener", "path": "//evil.example/"})", "invalid path"},
      {R"({"target": "courtlistener", "path": "/a/../b"})", "invalid path"},
      {R"({"target": "courtlistener", "path": "/a b"})", "invalid path"},
      {R"({"target": "courtlistener", "path": "/a?b"})", "invalid path"},
      {R"({"target": "courtlistener_storage", "path": "/pdf/a.pdf"})", "invalid file path"},
      {R"({"target": "courtlistener_storage", "path": "pdf//a.pdf"})", "invalid file path"},
      {R"({"target": "courtlistener_storage", "path": "pdf/../a.pdf"})", "invalid file path"},
      {R"({"target": "courtlistener_storage", "path": "pdf/./a.pdf"})", "invalid file path"},
      {R"({"target": "courtlistener_storage", "path": "pdf/a.exe"})", "invalid file path"},
  };
  for (const auto& c : cases) {
    json e = error(call("research_open_link", c.body));
    EXPECT_EQ(e["code"], "validation") << c.body;
    EXPECT_EQ(e["message"], "invalid input: " + c.text) << c.body;
  }
  // Checked before the host is told to fail, so that it speaks for the validation cases alone.
  EXPECT_TRUE(host_.opened.empty());

  // With a valid target the failure comes from the host, so the code is io and not validation.
  host_.fail_open = true;
  json e = error(call("research_open_link", R"({"target": "rama_judicial"})"));
  EXPECT_EQ(e["code"], "io");
}

TEST(LinkPaths, LengthLimitsAreThreeHundredBytes) {
  // One slash and 299 letters make 300 bytes, the longest path accepted; one more letter makes
  // 301.
  std::string site = "/" + std::string(299, 'a');
  EXPECT_TRUE(is_valid_site_path(site));
  EXPECT_FALSE(is_valid_site_path(site + "a"));
  EXPECT_FALSE(is_valid_site_path(""));
  // 296 letters and the 4 bytes of .pdf make 300. The extra byte goes in front, so that the
  // extension stays valid and only the length can be the reason for the refusal.
  std::string storage = std::string(296, 'a') + ".pdf";
  EXPECT_TRUE(is_valid_storage_path(storage));
  EXPECT_FALSE(is_valid_storage_path("a" + storage));
  EXPECT_FALSE(is_valid_storage_path(".pdf/"));
  EXPECT_TRUE(is_valid_storage_path(".pdf"));  // a single piece ".pdf" is neither "." nor ".."
}

// The first call creates the dispatcher while the address is still unset. Setting it afterwards is
// enough, because the dispatcher shares the services and the command reads the field at each call.
// The second read shows that answering does not use it up.
TEST_F(DispatcherTest, MediaBaseIsRefusedUntilTheMediaServerRunsThenAnswersTheSameText) {
  EXPECT_EQ(refusal(call("media_base")), "the media server is not running");
  services_->media_base = "http://127.0.0.1:41234/" + std::string(64, 'a');
  EXPECT_EQ(ok(call("media_base")), *services_->media_base);
  EXPECT_EQ(ok(call("media_base")), *services_->media_base);
}

// A job comes in two steps: the outer function reads the arguments, so a bad one is refused before
// any work starts, and returns a closure that does the work later. What the closure needs is
// captured by value, because it runs after the outer function has returned.
CommandTable test_table() {
  CommandTable table;
  table.add_job("echo_text", [](app::Services&, const Args& args) {
    auto text = args.get<std::string>("text");
    return [text] { return json(text); };
  });
  // Throws something other than a command error while it holds the state lock, which is what
  // poisons the lock. The captured state is a copy that shares its lock with the services: the
  // test sees the poisoning there.
  table.add_job("throw_abnormal", [](app::Services& services, const Args&) {
    return [state = services.state]() -> json {
      auto guard = state.lock();
      throw std::out_of_range("index 5 past the end");
    };
  });
  // Holds the lock in the same way but throws a command error, the contrast that shows that not
  // every exception poisons it.
  table.add_job("throw_validation", [](app::Services& services, const Args&) {
    return [state = services.state]() -> json {
      auto guard = state.lock();
      throw AppError::validation("bad value");
    };
  });
  table.add_job("throw_database", [](app::Services&, const Args&) {
    return []() -> json { throw db::Error(1, 1, "no such table: x"); };
  });
  // The failures a full disk (and a few others) raise where they happen, by name.
  table.add_job("throw_failure", [](app::Services&, const Args& args) {
    auto name = args.get<std::string>("name");
    return [name]() -> json {
      using std::filesystem::filesystem_error;
      if (name == "sqlite_full") throw db::Error(SQLITE_FULL, SQLITE_FULL, "step: database or disk is full", true);
      // An I/O error code does not by itself name a full disk, so this case passes true as the
      // last argument and expects the detail disk_full.
      if (name == "sqlite_ioerr_enospc") throw db::Error(SQLITE_IOERR, SQLITE_IOERR_FSYNC, "step: disk I/O error", true);
      if (name == "sqlite_real_full") {
        // The engine's own refusal: a database held to the pages it has, as a full disk holds it.
        db::Db db = db::Db::open(":memory:");
        // The new table already fills two pages, the schema page and its own root. The text of 64
        // * 1024 = 65536 bytes needs further pages, which the limit forbids, so the insert fails
        // with the engine's own error.
        db.exec("CREATE TABLE t(v TEXT); PRAGMA max_page_count = 2;");
        db.prepare("INSERT INTO t VALUES (?1)").bind(1, std::string(64 * 1024, 'x')).run();
        return json("written");
      }
      if (name == "sqlite_constraint") throw db::Error(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, "step: UNIQUE");
      // The out-of-space and quota codes come in two different error categories, and both must be
      // recognised as a full disk. Denied access is a failure of the same type that must not be.
      if (name == "fs_enospc") throw filesystem_error("copy", std::error_code(ENOSPC, std::generic_category()));
      if (name == "fs_edquot") throw filesystem_error("copy", std::error_code(EDQUOT, std::system_category()));
      if (name == "fs_eacces") throw filesystem_error("copy", std::error_code(EACCES, std::generic_category()));
      if (name == "dev_full") {
        // A real write refused for want of space: /dev/full answers every write with ENOSPC.
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        // Without the device the code is validation, so the test fails visibly and does not pass
        // on a write that was never tried.
        if (fd < 0) throw AppError::validation("no /dev/full");
        // The descriptor is a plain number that nothing closes by itself, so it is closed on both
        // ways out. The bare throw passes on the exception that write_all raised, unchanged.
        try {
          util::write_all(fd, "note", "/dev/full");
        } catch (...) {
          ::close(fd);
          throw;
        }
        ::close(fd);
        return json("written");
      }
      // Any name not matched above ends here, among them eio: a failed write that has nothing to
      // do with space.
      throw AppError::io_errno("cannot write", EIO);
    };
  });
  // The byte e9 opens a three-byte sequence but a slash follows, ff occurs nowhere in UTF-8, and
  // e2 82 is a three-byte character cut short. One of them sits in a member name, so names must be
  // repaired as well as values.
  table.add_job("bad_utf8", [](app::Services&, const Args&) {
    return [] {
      json answer = json::object();
      answer["path"] = "/Expedientes \xe9/Acta.pdf";
      answer["k\xff"] = json::array({"ok", "\xe2\x82"});
      return answer;
    };
  });
  table.add_job("bad_utf8_error", [](app::Services&, const Args&) {
    return []() -> json { throw AppError::io("cannot write /Expedientes \xe9/Acta.pdf"); };
  });
  table.add_job("wait_then_answer", [](app::Services&, const Args& args) {
    auto ms = args.get<int>("ms");
    return [ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return json(ms);
    };
  });
  // Hands over JSON that is already written as text. The member b before a, and the escaped
  // control character, let a test see that the text comes back byte for byte.
  table.add_job("written_text", [](app::Services&, const Args&) -> Job {
    return []() -> JobResult { return JsonText(R"({"b":1,"a":[true,null,"\u0001"]})"); };
  });
  table.add_job("thread_of_job", [](app::Services&, const Args&) -> Job {
    return [] {
      std::ostringstream id;
      id << std::this_thread::get_id();
      return json(id.str());
    };
  });
  // Takes its arguments by value, so that they live in the coroutine's own frame and stay valid
  // across the suspension.
  table.add_async("async_job", [](app::Services&, Args args) -> asio::awaitable<nlohmann::ordered_json> {
    auto n = args.get<std::int64_t>("n");
    auto doubled = co_await app::run_blocking([n] { return n * 2; });
    // Thrown after the coroutine has resumed: n = -1 is doubled to -2 and ends here, while n = 21
    // answers 42.
    if (doubled < 0) throw std::runtime_error("negative");
    co_return json(doubled);
  });
  return table;
}

// The steps are ordered, because the poisoning lasts: the command error and the database error
// come first, while the lock can still be seen to be whole.
TEST_F(DispatcherTest, AJobThatEndsAbnormallyAnswersIoPoisonsTheLockAndOtherCallsGoOn) {
  use_table(test_table());
  EXPECT_FALSE(services_->state.poisoned());

  json validation = error(call("throw_validation"));
  EXPECT_EQ(validation["code"], "validation");
  EXPECT_FALSE(services_->state.poisoned()) << "a command error is no abnormal end";
  EXPECT_EQ(error(call("throw_database"))["message"], "database error: no such table: x");

  json io = error(call("throw_abnormal"));
  EXPECT_EQ(io["code"], "io");
  // The task number differs from run to run, so the message is matched by a pattern; the
  // exception's own text must stand at its end.
  EXPECT_THAT(io["message"].get<std::string>(),
              ::testing::MatchesRegex("i/o error: task [0-9]+ ended abnormally: index 5 past the end"));
  EXPECT_TRUE(services_->state.poisoned());

  // The poisoned lock is still used by later jobs, and other calls answer as before.
  EXPECT_EQ(ok(call("echo_text", R"({"text": "still here"})")), "still here");
  // echo_text takes no lock but throw_validation does, so this is the call that shows that a
  // poisoned lock can still be taken.
  EXPECT_EQ(error(call("throw_validation"))["code"], "validation");
  auto guard = services_->state.lock();
  EXPECT_TRUE(guard.poisoned());
}

// A full disk keeps the failure's code (database from the engine, io from a file call) and says
// its cause in the detail; every other failure of those kinds has none.
TEST_F(DispatcherTest, AFullDiskIsAnsweredWithItsCodeAndTheDiskFullDetail) {
  use_table(test_table());
  struct Case {
    const char* name;
    const char* code;
    bool disk_full;
  };
  const Case cases[] = {
      {"sqlite_full", "database", true},     {"sqlite_ioerr_enospc", "database", true},
      {"sqlite_real_full", "database", true},
      {"sqlite_constraint", "database", false}, {"fs_enospc", "io", true},
      {"fs_edquot", "io", true},             {"fs_eacces", "io", false},
      {"dev_full", "io", true},              {"eio", "io", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json answer = error(call("throw_failure", json({{"name", c.name}}).dump()));
    EXPECT_EQ(answer["code"], c.code);
    // The detail must be present in every error, as null when there is nothing to say: indexing a
    // const json with a missing key is undefined.
    EXPECT_EQ(answer["detail"], c.disk_full ? json("disk_full") : json(nullptr));
  }
  EXPECT_FALSE(services_->state.poisoned()) << "a full disk is an answer, not an abnormal end";
}

TEST_F(DispatcherTest, AsyncUnitsAwaitBlockingJobsAndTheirFailuresAreAnswered) {
  use_table(test_table());
  EXPECT_EQ(ok(call("async_job", R"({"n": 21})")), 42);
  EXPECT_EQ(error(call("async_job", R"({"n": -1})"))["code"], "io");
  EXPECT_EQ(refusal(call("async_job", R"({"n": 1.5})")),
            "invalid args `n` for command `async_job`: invalid type: floating point `1.5`, expected a signed integer");
}

// 4294967296 is 2 to the power of 32 and would become 0 if it were cut to 32 bits, so it must be
// refused and not shortened. A number inside a string is not converted either.
TEST_F(DispatcherTest, IntegerArgumentsAreReadStrictly) {
  use_table(test_table());
  EXPECT_EQ(refusal(call("wait_then_answer", R"({"ms": 4294967296})")),
            "invalid args `ms` for command `wait_then_answer`: invalid value: integer `4294967296`, "
            "expected a signed integer of 32 bits");
  EXPECT_EQ(refusal(call("wait_then_answer", R"({"ms": "5"})")),
            "invalid args `ms` for command `wait_then_answer`: invalid type: string \"5\", expected a signed integer");
}

// How many places of this process's writable memory hold the text whose bytes, each XORed with
// `mask`, are `masked` (the search itself keeps no copy of the text). Freed memory counts: it is
// where a copy that was never wiped lingers.
std::size_t copies_in_memory(const std::string& masked, char mask) {
  std::ifstream maps("/proc/self/maps");
  // Addresses from the maps file serve directly as offsets into this one.
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0);
  std::vector<char> chunk(1 << 20);
  std::size_t found = 0;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3) continue;
    // Writable mappings of a sane size, above the low 4 GiB where the address sanitizer keeps
    // its shadow of memory (the program, its heap and its maps lie far above).
    if (perms[0] != 'r' || perms[1] != 'w' || end - start > (1ull << 30) || start < (1ull << 32)) continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    // Successive reads overlap by the length of the text. For 24 bytes the step is 1048576 - 24 =
    // 1048552: a match at offset 1048552 of a full read lies at offset 0 of the next one and is
    // counted there, not twice.
    for (unsigned long long at = start; at < end; at += chunk.size() - masked.size()) {
      const std::size_t want = std::min<unsigned long long>(chunk.size(), end - at);
      const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
      // A range that cannot be read gives -1 and is passed over; the search goes on with the next
      // step.
      if (got > 0) {
        // The mask is applied to what was read, so a plain copy turns into the masked form that is
        // searched for. The masked text in the caller's memory turns into the plain form here and
        // is not counted.
        for (ssize_t i = 0; i < got; ++i) chunk[i] ^= mask;
        for (const char* p = chunk.data(); (p = static_cast<const char*>(
                                                memmem(p, chunk.data() + got - p, masked.data(), masked.size())));
             ++p) {
          // A copy that straddles two reads is seen in both: count it where it starts.
          if (at + (p - chunk.data()) < at + chunk.size() - masked.size() || got < static_cast<ssize_t>(chunk.size())) {
            ++found;
          }
        }
      }
      std::fill(chunk.begin(), chunk.end(), 0);  // this buffer is read too
      // A short piece was the end of the mapping. Another step would read only the overlap again.
      if (want < chunk.size()) break;
    }
  }
  ::close(mem);
  return found;
}

// Each secret is the last value in its body, and the other passwords are literals that are not
// searched for. The reply is not examined: the secret must be gone whether the command succeeds or
// fails.
TEST_F(DispatcherTest, SecretArgumentsLeaveNoCopyInMemory) {
  constexpr char kMask = 0x5a;
  struct Case {
    const char* command;
    const char* before;  // the body up to the secret
    const char* after;
  } cases[] = {
      {"unlock", R"({"password": ")", R"("})"},
      {"recover", R"({"newPassword": "a long new password", "recoveryKey": ")", R"("})"},
      {"change_password", R"({"current": "a long old password", "newPassword": ")", R"("})"},
      {"setup", R"({"locale": "en", "profile": {"full_name": ""}, "password": ")", R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A secret of this run, built and sent without a second copy, then wiped here.
    std::string body;
    // Reserves more than any of the bodies needs, so that appending never moves the string. A move
    // to a larger buffer would leave part of the secret in freed memory and spoil the count.
    body.reserve(256);
    body += c.before;
    std::string masked;
    for (int i = 0; i < 24; ++i) {
      // Lower-case letters need no escaping in JSON, so the body holds the secret exactly as it is
      // searched for. The letter a, 61 in hexadecimal, is kept as 3b in the masked text.
      const char letter = static_cast<char>('a' + randombytes_uniform(26));
      body += letter;
      masked += static_cast<char>(letter ^ kMask);
    }
    body += c.after;
    // The control for the check at the end: a search that could not find the secret now would also
    // report zero later, and prove nothing.
    ASSERT_GE(copies_in_memory(masked, kMask), 1u) << "the search sees the request";
    if (!dispatcher_) use_table(all_commands());
    std::promise<ports::Reply> answer;
    auto future = answer.get_future();
    // The body is moved, which hands over its heap buffer without copying it. The fixture's call()
    // is not used because it takes the body by reference and leaves the original in place.
    dispatcher_->dispatch(c.command, std::move(body), [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    future.get();
    // The answer can arrive before the call's own closure is destroyed, so the memory is searched
    // only once the dispatcher is idle.
    dispatcher_->wait_idle();
    EXPECT_EQ(copies_in_memory(masked, kMask), 0u);
  }
}

TEST_F(DispatcherTest, TextThatIsNotUtf8IsAnsweredWithAReplacementCharacterForEachBadSequence) {
  use_table(test_table());
  const json answer = ok(call("bad_utf8"));
  // The cut-off pair e2 82 becomes one replacement character, not two. The member k comes before
  // path although path was set first, because plain json sorts its members by name.
  EXPECT_EQ(answer.dump(), "{\"k\xEF\xBF\xBD\":[\"ok\",\"\xEF\xBF\xBD\"],\"path\":\"/Expedientes \xEF\xBF\xBD/Acta.pdf\"}");
  EXPECT_EQ(call("bad_utf8").text, answer.dump()) << "the text is the value's, both repaired";
  EXPECT_THAT(error(call("bad_utf8_error")).dump(), ::testing::HasSubstr("/Expedientes \xEF\xBF\xBD/Acta.pdf"));
  EXPECT_EQ(refusal(call("no_such_\xe9")), "Command no_such_\xEF\xBF\xBD not found");
}

// Every case runs twice, through the text call and through the value call, and both must give the
// same kind and text. The error case also fixes the order of the members and the presence of the
// null ones.
TEST_F(DispatcherTest, EachAnswerIsWrittenToTextOnceAndTheTextCallGetsNoValue) {
  use_table(test_table());
  auto text_call = [this](const std::string& name, const std::string& body) {
    std::promise<ports::Reply> answer;
    auto future = answer.get_future();
    dispatcher_->dispatch_text(name, body, [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    return future.get();
  };
  struct Case {
    std::string name;
    std::string body;
    ports::Reply::Kind kind;
    std::string text;
  } cases[] = {
      {"echo_text", R"({"text": "a\"b"})", ports::Reply::Kind::Ok, R"("a\"b")"},
      {"written_text", "{}", ports::Reply::Kind::Ok, R"({"b":1,"a":[true,null,"\u0001"]})"},
      {"async_job", R"({"n": 4})", ports::Reply::Kind::Ok, "8"},
      {"throw_validation", "{}", ports::Reply::Kind::Error,
       R"({"code":"validation","message":"invalid input: bad value","detail":null,"retry_after":null,"values":null})"},
      {"echo_text", "{}", ports::Reply::Kind::Refusal,
       "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ports::Reply text_only = text_call(c.name, c.body);
    EXPECT_EQ(text_only.kind, c.kind);
    EXPECT_EQ(text_only.text, c.text);
    EXPECT_TRUE(text_only.value.is_null());
    // The value form carries the same text and the value it stands for (member order kept).
    ports::Reply both = call(c.name, c.body);
    EXPECT_EQ(both.kind, c.kind);
    EXPECT_EQ(both.text, c.text);
    if (c.kind != ports::Reply::Kind::Refusal) {
      // Writing the value again must give the same text, with b still before a. A refusal is left
      // out because it has no value, only text.
      EXPECT_EQ(both.value.dump(), c.text);
    }
  }
}

// A dispatcher that answers values only, as a stand-in backend does: its text call writes them.
TEST(DispatcherText, ADispatcherOfValuesGetsItsTextWrittenAndNoValueHandedOut) {
  class Values : public ports::Dispatcher {
   public:
    // Answers on the calling thread before it returns, so the test can read the collected replies
    // without waiting. It leaves the text of its successful answer empty, and the inherited text
    // call has to write it.
    void dispatch(std::string name, std::string, std::function<void(ports::Reply)> done,
                  std::stop_token = {}) override {
      ports::Reply reply;
      if (name == "refuse") {
        reply.kind = ports::Reply::Kind::Refusal;
        reply.text = "no";
      } else {
        reply.value = nlohmann::ordered_json{{"z", "\xFF"}, {"a", 1}};
      }
      done(std::move(reply));
    }
  } values;
  std::vector<ports::Reply> replies;
  values.dispatch_text("answer", "{}", [&replies](ports::Reply reply) { replies.push_back(std::move(reply)); });
  values.dispatch_text("refuse", "{}", [&replies](ports::Reply reply) { replies.push_back(std::move(reply)); });
  ASSERT_EQ(replies.size(), 2u);
  // The member z stays in front of a, since the ordered value keeps the order of insertion, and
  // the bad byte in it is replaced.
  EXPECT_EQ(replies[0].text, "{\"z\":\"\xEF\xBF\xBD\",\"a\":1}");
  EXPECT_TRUE(replies[0].value.is_null());
  EXPECT_EQ(replies[1].kind, ports::Reply::Kind::Refusal);
  EXPECT_EQ(replies[1].text, "no");
}

// The job answers with the id of its own thread as text, and the callback pairs it with the id of
// the thread it runs on.
TEST_F(DispatcherTest, AJobsAnswerIsDeliveredFromTheThreadThatRanIt) {
  use_table(test_table());
  std::promise<std::pair<std::string, std::string>> threads;
  dispatcher_->dispatch_text("thread_of_job", "{}", [&threads](ports::Reply reply) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    threads.set_value({json::parse(reply.text).get<std::string>(), id.str()});
  });
  auto [job, answer] = threads.get_future().get();
  EXPECT_EQ(job, answer) << "no hand-off between the job and its answer";
}

// The slow call is sent first. If calls ran one after another, its answer would also come first;
// the expected order needs both to run at the same time.
TEST_F(DispatcherTest, CallsRunConcurrentlyAndAnswerInAnyOrder) {
  use_table(test_table());
  std::promise<void> slow_done;
  std::promise<void> fast_done;
  std::vector<std::string> order;
  std::mutex mutex;
  // Each answer lets the test go on only after it released the mutex: the test's locals die as
  // soon as both promises are set.
  dispatcher_->dispatch("wait_then_answer", R"({"ms": 400})", [&](ports::Reply) {
    {
      std::lock_guard lock(mutex);
      order.push_back("slow");
    }
    slow_done.set_value();
  });
  dispatcher_->dispatch("wait_then_answer", R"({"ms": 1})", [&](ports::Reply) {
    {
      std::lock_guard lock(mutex);
      order.push_back("fast");
    }
    fast_done.set_value();
  });
  slow_done.get_future().wait();
  fast_done.get_future().wait();
  // Read without the mutex: both futures have been waited for, so both callbacks have finished
  // with the vector.
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(DispatcherTest, DestroyingTheDispatcherWaitsForRunningCalls) {
  use_table(test_table());
  std::atomic<bool> answered{false};
  dispatcher_->dispatch("wait_then_answer", R"({"ms": 200})", [&](ports::Reply) { answered = true; });
  // Must block until the 200 ms job has answered. The callback writes to a local of this test, so
  // an answer after the destructor would reach a dead variable.
  dispatcher_.reset();
  EXPECT_TRUE(answered);
}

// Once the dispatcher is gone, nothing of a job's call is left on the pool: not its answer
// callback and not the services it used, so that the database closes on the shutting-down
// thread. The window between a call's end and its closure's destruction is short: many calls.
TEST_F(DispatcherTest, ShuttingDownLeavesNothingOfAJobOnThePoolAndRefusesNewCalls) {
  CommandTable table;
  table.add_job("quick", [](app::Services&, const Args&) -> Job { return [] { return nlohmann::ordered_json::object(); }; });
  struct Probe {
    std::atomic<bool>& gone;
    ~Probe() { gone = true; }
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt gets services of its own over the shared state. The weak pointer watches them
    // without keeping them alive, and the only owning pointer is moved into the dispatcher.
    auto services = std::make_shared<app::Services>(services_->state, host_);
    std::weak_ptr<app::Services> watch_services = services;
    auto dispatcher = std::make_unique<CommandDispatcher>(std::move(services), table);
    std::atomic<bool> gone{false};
    auto probe = std::make_shared<Probe>(Probe{gone});
    dispatcher->dispatch("quick", "{}", [probe](ports::Reply) {});
    probe.reset();
    dispatcher->shut_down();
    std::promise<ports::Reply> refused;
    // A name that the table knows is refused as well once the dispatcher has been shut down. The
    // dispatcher object must still exist at this point to give that answer.
    dispatcher->dispatch("quick", "{}", [&](ports::Reply r) { refused.set_value(std::move(r)); });
    EXPECT_EQ(refusal(refused.get_future().get()), "The program is closing");
    dispatcher.reset();
    ASSERT_TRUE(gone) << "attempt " << attempt;
    // An unexpired pointer would mean that something left on the pool still owns the services. The
    // attempt number is printed because such a failure depends on timing.
    ASSERT_TRUE(watch_services.expired()) << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace pendrel::commands
