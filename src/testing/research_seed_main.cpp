// research-seed --data-dir DIR --password PASSWORD
//
// Unlocks the data folder with the password and reads one JSON object per input line:
//   {"archiveId": ID, "caseId": ID|null, "kind": "opinion"|"docket",
//    "item": {"source_id", "title", "citation", "court", "court_id", "date_filed",
//             "docket_number", "url"}, "content": {...}}
// Each line is saved with the save job (no work session) and answered with one line: the saved
// item's detail as {"ok": DETAIL}, or {"err": TEXT}. Test tooling: it is not installed.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/keys/credential_store.h"
#include "core/keys/key_state.h"
#include "core/keys/unlock.h"
#include "core/research/save.h"
#include "core/util/app_error.h"

using namespace pendrel;

namespace {

std::optional<std::string> opt_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

research::NewResearchItem read_item(const nlohmann::json& line) {
  const nlohmann::json& item = line.at("item");
  research::NewResearchItem out;
  out.source_id = item.at("source_id").get<std::string>();
  out.title = item.at("title").get<std::string>();
  out.citation = opt_text(item, "citation");
  out.court = opt_text(item, "court");
  out.court_id = opt_text(item, "court_id");
  out.date_filed = opt_text(item, "date_filed");
  out.docket_number = opt_text(item, "docket_number");
  out.url = opt_text(item, "url");
  out.content = line.at("content");
  out.kind = line.at("kind").get<std::string>() == "docket" ? research::ResearchKind::Docket
                                                          : research::ResearchKind::Opinion;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_dir;
  std::string password;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--data-dir") data_dir = argv[i + 1];
    if (flag == "--password") password = argv[i + 1];
  }
  if (data_dir.empty()) {
    std::cerr << "usage: research-seed --data-dir DIR --password PASSWORD\n";
    return 2;
  }
  std::optional<keys::OpenDatabase> slot;
  std::optional<std::string> session;
  keys::MemoryCredentialStore::Backing backing;
  keys::MemoryCredentialStore credentials(backing, "research-seed");
  keys::KdfParams kdf;
  std::function<util::TimePoint()> clock = [] { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); };
  keys::KeyState state{data_dir, PENDREL_VERSION, slot, session, credentials, kdf, clock};
  try {
    keys::unlock_database(state, password);
  } catch (const std::exception& e) {
    std::cerr << "research-seed: " << e.what() << "\n";
    return 1;
  }
  cases::Access access{&slot->db, std::nullopt, clock};
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.empty()) continue;
    nlohmann::ordered_json answer;
    try {
      nlohmann::json line = nlohmann::json::parse(text);
      research::ResearchItemDetail detail = research::save_research_item(
          access, line.at("archiveId").get<std::string>(), opt_text(line, "caseId"), read_item(line));
      answer["ok"] = research::write_research_item_json(detail);
    } catch (const std::exception& e) {
      answer["err"] = e.what();
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
