// Scenario tests drive the built pendrel-headless as scripts do: one JSON line in, one answer
// line out. Included by the *_test.cpp files of this folder only (commands_tests defines
// PENDREL_HEADLESS_BINARY).
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pendrel::commands::test_support {

// pendrel-headless on a data folder, behind two pipes; one call is one line out, one line back.
class Headless {
 public:
  // Answers keep the member order the program wrote.
  using Json = nlohmann::ordered_json;

  explicit Headless(const std::filesystem::path& data_dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      std::string dir = data_dir.string();
      execl(PENDREL_HEADLESS_BINARY, PENDREL_HEADLESS_BINARY, "--data-dir", dir.c_str(), "--kdf", "8,1,1",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Headless() {
    close(to_);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  // The answer line of one input line (event lines are skipped).
  Json send(const Json& line) {
    const std::string text = line.dump() + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "write failed";
    for (;;) {
      std::optional<std::string> answer = read_line();
      if (!answer) return "no answer";
      Json parsed = Json::parse(*answer);
      if (!parsed.contains("event")) return parsed;
    }
  }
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

 private:
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

}  // namespace pendrel::commands::test_support
