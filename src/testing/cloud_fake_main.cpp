// pendrel-cloud-fake: the loopback stand-in of the cloud service as a process of its own, for the
// tests of the real window and for scripts.
//
//   pendrel-cloud-fake [--device TOKEN=NAME]...
//
// Prints {"base": ..., "storage": ...} as one line once both servers listen, then answers one
// JSON line on stdout for each control line read on stdin, and stops when stdin closes:
//   {"cmd":"device","token":T,"name":N}   the service knows one more device
//   {"cmd":"counts"}                      {"changes": N, "backups": N} of the complete objects
//   {"cmd":"requests"}                    [{"server","method","path","size"}] received so far
//   {"cmd":"script", ...}                 one scripted answer: "method", "path" and optionally
//                                         "status", "body", "retry_after", "delay_ms"
// Each answer is {"ok": value} or {"error": text}.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/cloud_fake.h"

namespace {

using nlohmann::json;
using pendrel::testing::CloudFake;

json control(CloudFake& fake, const json& line) {
  const std::string cmd = line.at("cmd").get<std::string>();
  if (cmd == "device") {
    fake.add_device(line.at("token").get<std::string>(), line.at("name").get<std::string>());
    return nullptr;
  }
  if (cmd == "counts") return {{"changes", fake.change_count()}, {"backups", fake.backup_count()}};
  if (cmd == "requests") {
    json list = json::array();
    for (const auto& r : fake.requests()) {
      list.push_back({{"server", r.server}, {"method", r.method}, {"path", r.path}, {"size", r.body_size}});
    }
    return list;
  }
  if (cmd == "script") {
    CloudFake::Script s;
    s.method = line.at("method").get<std::string>();
    s.path_prefix = line.at("path").get<std::string>();
    if (line.contains("status")) s.status = line.at("status").get<int>();
    s.body = line.value("body", "");
    if (line.contains("retry_after")) s.retry_after = line.at("retry_after").get<std::string>();
    s.delay_ms = line.value("delay_ms", 0);
    fake.script(std::move(s));
    return nullptr;
  }
  throw std::invalid_argument("unknown command " + cmd);
}

}  // namespace

int main(int argc, char** argv) {
  CloudFake fake;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = i + 1 < argc ? std::string(argv[i + 1]).find('=') : std::string::npos;
    if (arg != "--device" || eq == std::string::npos) {
      std::cerr << "usage: pendrel-cloud-fake [--device TOKEN=NAME]...\n";
      return 2;
    }
    const std::string device = argv[++i];
    fake.add_device(device.substr(0, eq), device.substr(eq + 1));
  }
  std::cout << json{{"base", fake.base()}, {"storage", fake.storage_base()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json answer;
    try {
      answer = {{"ok", control(fake, json::parse(line))}};
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}};
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
