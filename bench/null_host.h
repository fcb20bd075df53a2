// A platform for benchmarks of the command path: events go nowhere, dialogs are cancelled,
// addresses are not opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services.h"

namespace pendrel::bench {

class NullHost : public ports::Host {
 public:
  void emit_event(std::string_view, const nlohmann::json&) override {}
  std::optional<std::filesystem::path> save_dialog(const std::string&, const std::vector<ports::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::filesystem::path>> open_dialog(bool, const std::vector<ports::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> folder_dialog() override { return std::nullopt; }
  void open_url(const std::string&) override {}
};

}  // namespace pendrel::bench
