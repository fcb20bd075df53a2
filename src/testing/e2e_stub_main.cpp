// The real window over a stand-in backend, for the end-to-end tests of the shell. Its commands
// answer from other threads, as the real dispatcher does:
//   research_categories   a list of 48 categories and one of 7 groups (shape only)
//   stub_echo             answers its arguments
//   stub_error            answers a coded error object
//   stub_slow {ms}        answers {"slept": ms} after that many milliseconds
//   stub_until_stopped {ms}  waits until the call is given up (its page is gone) or that many
//                         milliseconds have passed; answers {"stopped": whether it was}
//   stub_calls            answers {"waiting": calls of stub_until_stopped running, "stopped":
//                         those of them that were given up so far}
//   stub_emit {name, payload}   emits the event through the host, answers null
//   stub_drop {paths}     runs the handler of dropped files with those paths, answers whether
//                         an event was emitted
// Anything else is refused with "Command <name> not found".
// PENDREL_STUB_START shapes the backend's start: "slow:MS" takes that many milliseconds,
// "fail" throws "stub start failed".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <memory>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "ports/window_events.h"
#include "platform/shell/shell.h"

namespace {

using pendrel::ports::Reply;

// Counted outside the dispatcher: a call's thread may outlive it at exit.
std::atomic<int> g_waiting{0};
std::atomic<int> g_stopped{0};

class StubDispatcher final : public pendrel::ports::Dispatcher {
 public:
  StubDispatcher(pendrel::ports::Host& host, pendrel::ports::Pending& pending) : host_(host), pending_(pending) {}

  void dispatch(std::string name, std::string args_json, std::function<void(Reply)> done,
                std::stop_token stop = {}) override {
    std::thread([this, name = std::move(name), args_json = std::move(args_json), done = std::move(done),
                 stop = std::move(stop)] { done(answer(name, args_json, stop)); })
        .detach();
  }

 private:
  // Waits for `stop` at most `ms` milliseconds; answers whether it came.
  bool wait_until_stopped(const std::stop_token& stop, int ms) {
    ++g_waiting;
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    const bool stopped = never.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; }) ||
                         stop.stop_requested();
    if (stopped) ++g_stopped;
    --g_waiting;
    return stopped;
  }

  Reply answer(const std::string& name, const std::string& args_json, const std::stop_token& stop) {
    Reply reply;
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      reply.kind = Reply::Kind::Refusal;
      reply.text = "invalid args for command " + name;
      return reply;
    }
    if (name == "research_categories") {
      nlohmann::json categories = nlohmann::json::array(), groups = nlohmann::json::array();
      for (int i = 1; i <= 48; ++i) categories.push_back({{"id", "c" + std::to_string(i)}});
      for (int i = 1; i <= 7; ++i) groups.push_back({{"id", "g" + std::to_string(i)}});
      reply.value = nlohmann::json::array({categories, groups});
    } else if (name == "stub_echo") {
      reply.value = args;
    } else if (name == "stub_error") {
      reply.kind = Reply::Kind::Error;
      reply.value = {{"code", "validation"}, {"message", "stub failure"}, {"detail", nullptr},
                     {"retry_after", nullptr}, {"values", nullptr}};
    } else if (name == "stub_slow") {
      int ms = args.value("ms", 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      reply.value = {{"slept", ms}};
    } else if (name == "stub_until_stopped") {
      reply.value = {{"stopped", wait_until_stopped(stop, args.value("ms", 0))}};
    } else if (name == "stub_calls") {
      reply.value = {{"waiting", g_waiting.load()}, {"stopped", g_stopped.load()}};
    } else if (name == "stub_emit") {
      host_.emit_event(args.value("name", std::string()), args.value("payload", nlohmann::json()));
      reply.value = nullptr;
    } else if (name == "stub_drop") {
      std::vector<std::filesystem::path> paths;
      for (const auto& p : args.value("paths", nlohmann::json::array())) paths.emplace_back(p.get<std::string>());
      reply.value = pendrel::ports::handle_files_dropped(paths, pending_, host_);
    } else {
      reply.kind = Reply::Kind::Refusal;
      reply.text = "Command " + name + " not found";
    }
    return reply;
  }

  pendrel::ports::Host& host_;
  pendrel::ports::Pending& pending_;
};

}  // namespace

int main(int argc, char** argv) {
  return pendrel::shell::run(argc, argv, [](pendrel::ports::Host& host, pendrel::ports::Pending& pending) {
    const char* start = std::getenv("PENDREL_STUB_START");
    const std::string_view how = start != nullptr ? start : "";
    if (how == "fail") throw std::runtime_error("stub start failed");
    if (how.substr(0, 5) == "slow:") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(start + 5)));
    }
    auto backend = std::make_shared<StubDispatcher>(host, pending);
    return pendrel::shell::Backend{backend.get(), backend, {}, {}};
  });
}
