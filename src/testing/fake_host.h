// A host for tests: it records the events and opened addresses and answers each dialog with
// its `*_answer` member (cancelled unless set). Included by test files only.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ports/host.h"
#include "core/util/app_error.h"

namespace pendrel::app {

class TestHost : public ports::Host {
 public:
  void emit_event(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), payload);
  }
  std::optional<std::filesystem::path> save_dialog(const std::string&, const std::vector<ports::FileFilter>&) override {
    std::lock_guard lock(mutex_);
    std::optional<std::filesystem::path> answer = save_answer;
    if (save_answer_once) save_answer.reset();
    return answer;
  }
  std::optional<std::vector<std::filesystem::path>> open_dialog(bool, const std::vector<ports::FileFilter>&) override {
    std::lock_guard lock(mutex_);
    return open_answer;
  }
  std::optional<std::filesystem::path> folder_dialog() override {
    std::lock_guard lock(mutex_);
    return folder_answer;
  }
  void open_url(const std::string& url) override {
    if (fail_open) throw AppError::io("no handler for the address");
    std::lock_guard lock(mutex_);
    opened.push_back(url);
  }

  // The payloads of the events of that name so far; safe while events may still come.
  std::vector<nlohmann::json> payloads_of(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> found;
    for (const auto& [event, payload] : events) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }

  // Read them once the calls that fill them have answered.
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> opened;
  bool fail_open = false;
  // Set before the call that asks.
  std::optional<std::filesystem::path> save_answer;
  // The save dialog gives its answer once and is cancelled when asked again (a writer that
  // asks again for a name that exists meets no endless same answer).
  bool save_answer_once = false;
  std::optional<std::vector<std::filesystem::path>> open_answer;
  std::optional<std::filesystem::path> folder_answer;

 private:
  std::mutex mutex_;
};

}  // namespace pendrel::app
