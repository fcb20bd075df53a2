// Scenario tests drive the built pendrel-headless as scripts do: one JSON line in, one answer
// line out. Included by the *_test.cpp files of this folder only (commands_tests defines
// PENDREL_HEADLESS_BINARY).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "headless/headless_process.h"

namespace pendrel::commands::test_support {

// The password the scenario tests give their data folders.
inline const std::string kPassword = "correct horse";

// pendrel-headless on a data folder with small Argon2 parameters; one call is one line out, one
// line back.
class Headless {
 public:
  // Answers keep the member order the program wrote.
  using Json = nlohmann::ordered_json;

  // `env`: "NAME=value" assignments for the process.
  explicit Headless(const std::filesystem::path& data_dir, std::vector<std::string> env = {})
      : process_({"--data-dir", data_dir.string(), "--kdf", "8,1,1"}, std::move(env)) {}

  // The answer line of one input line (event lines are kept in `events`).
  Json send(const Json& line) {
    process_.send(line.dump());
    for (;;) {
      std::optional<std::string> answer = process_.line();
      if (!answer) return "no answer";
      Json parsed = Json::parse(*answer);
      if (!parsed.contains("event")) return parsed;
      events.push_back(std::move(parsed));
    }
  }
  // Reads event lines until one named `name` arrives (true) or `timeout_ms` passes (false).
  bool wait_event(const std::string& name, int timeout_ms = 20000) {
    for (;;) {
      for (const auto& e : events) {
        if (e["event"] == name) return true;
      }
      std::optional<std::string> line = process_.line(timeout_ms);
      if (!line) return false;
      Json parsed = Json::parse(*line);
      if (parsed.contains("event")) events.push_back(std::move(parsed));
    }
  }
  // The event lines seen so far: {"event": NAME, "payload": ...}.
  std::vector<Json> events;

  Json call(const std::string& name, const Json& args = Json::object()) {
    return send({{"cmd", name}, {"args", args}});
  }
  // The result of a call that must succeed.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    Json answer = call(name, args);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  // The error code of a call that must fail with an error object.
  std::string code(const std::string& name, const Json& args = Json::object()) {
    Json answer = call(name, args);
    if (!answer.contains("err") || !answer["err"].is_object()) {
      ADD_FAILURE() << name << ": " << answer.dump();
      return "";
    }
    return answer["err"]["code"];
  }
  // The plain-text refusal of a call whose arguments cannot be read.
  bool refused(const std::string& name, const Json& args) {
    Json answer = call(name, args);
    return answer.contains("err") && answer["err"].is_string();
  }
  void control(const Json& line) { EXPECT_EQ(send(line), Json({{"ok", nullptr}})) << line.dump(); }
  // Ends the program (its input closed) and waits for it: its exit status. A program that still
  // runs keeps its lock file in its data folder, placing it again when it is removed.
  int end() { return process_.wait_exit(); }

 private:
  headless::test_support::HeadlessProcess process_;
};

}  // namespace pendrel::commands::test_support
