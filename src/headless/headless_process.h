// The built pendrel-headless behind two pipes, for tests that drive it as scripts do. Included
// by test files only; their target defines PENDREL_HEADLESS_BINARY.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pendrel::headless::test_support {

class HeadlessProcess {
 public:
  // `first` runs in the new process before the program starts (a namespace of its own, say).
  explicit HeadlessProcess(std::vector<std::string> args, std::vector<std::string> env = {},
                           const std::function<void()>& first = {}) {
    int in[2], out[2];
    // Close-on-exec: a later child must not hold this one's input open (it would never see its end).
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      for (const auto& assignment : env) putenv(const_cast<char*>(assignment.c_str()));
      if (first) first();
      std::vector<char*> argv{const_cast<char*>(PENDREL_HEADLESS_BINARY)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(PENDREL_HEADLESS_BINARY, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~HeadlessProcess() {
    close_input();
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next output line, or nullopt after `timeout_ms` or at the end of the output. The limit
  // only ends a test whose program hangs: with the sanitizers on a loaded machine one large
  // command can take well over half a minute.
  std::optional<std::string> line(int timeout_ms = 120'000) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The next answer line, past the event lines the runner prints between answers (an export
  // running, a sync merged).
  nlohmann::json answer() {
    for (;;) {
      auto text = line();
      if (!text) {
        ADD_FAILURE() << "no answer line";
        return nullptr;
      }
      nlohmann::json parsed = nlohmann::json::parse(*text);
      if (!parsed.is_object() || !parsed.contains("event")) return parsed;
    }
  }

  pid_t pid() const { return pid_; }

  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }

  // The exit status after the input is closed.
  int wait_exit() {
    close_input();
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

}  // namespace pendrel::headless::test_support
