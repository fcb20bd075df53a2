// pendrel-research-fake: the loopback stand-in of the case-law service as a process of its own,
// for the tests that drive the real window. It prints its addresses as one JSON line:
//
//   {"site":"http://127.0.0.1:<port>","storage":"http://127.0.0.2:<port>","foreign":"...","token":"..."}
//
// then reads one JSON object per line on its standard input and answers each with one line:
//
//   {"token":"<text>"}                          the token the service accepts from now on
//   {"server":"site","path":"/api/rest/v4/search/","status":429,
//    "headers":{"Retry-After":"600"},"body":"{...}","content_type":"application/json"}
//                                               that answer in place of the built-in one
//   {"requests":true}                           the requests received so far (without the
//                                               token itself: only whether one was sent)
//   {"clear":true}                              forgets the requests received
//
// Each is answered {"ok":...} or {"error":"<what was wrong>"}. The fake ends when its standard
// input closes.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/research_fake.h"

namespace {

using json = nlohmann::json;
using pendrel::testing::ResearchFake;

json requests_of(const ResearchFake& fake) {
  json list = json::array();
  for (const auto& request : fake.requests()) {
    list.push_back(json{{"server", request.server},
                        {"path", request.path},
                        {"query", request.query},
                        {"authorized", request.authorization == "Token " + fake.token()}});
  }
  return list;
}

json answer_line(ResearchFake& fake, const json& line) {
  if (!line.is_object()) return json{{"error", "each line must be a JSON object"}};
  if (line.contains("token")) {
    if (!line["token"].is_string()) return json{{"error", "token must be a text"}};
    fake.set_token(line["token"].get<std::string>());
    return json{{"ok", true}};
  }
  if (line.contains("requests")) return json{{"ok", requests_of(fake)}};
  if (line.contains("clear")) {
    fake.clear_requests();
    return json{{"ok", true}};
  }
  if (line.contains("server")) {
    const std::string server = line.value("server", "");
    const std::string path = line.value("path", "");
    if (path.empty() || path.front() != '/') return json{{"error", "path must start with /"}};
    ResearchFake::Answer answer;
    answer.status = line.value("status", 200);
    answer.body = line.value("body", "");
    answer.content_type = line.value("content_type", "application/json");
    if (line.contains("headers")) {
      if (!line["headers"].is_object()) return json{{"error", "headers must be an object of texts"}};
      for (const auto& [name, value] : line["headers"].items()) {
        if (!value.is_string()) return json{{"error", "headers must be an object of texts"}};
        answer.headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (server == "site") {
      fake.on_site(path, std::move(answer));
    } else if (server == "storage") {
      fake.on_storage(path, std::move(answer));
    } else if (server == "foreign") {
      fake.on_foreign(path, std::move(answer));
    } else {
      return json{{"error", "server must be site, storage or foreign"}};
    }
    return json{{"ok", true}};
  }
  return json{{"error", "unknown line"}};
}

}  // namespace

int main() {
  ResearchFake fake;
  std::cout << json{{"site", fake.site()}, {"storage", fake.storage()}, {"foreign", fake.foreign()}, {"token", fake.token()}}
                   .dump()
            << std::endl;
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.empty()) continue;
    json answer;
    try {
      answer = answer_line(fake, json::parse(text));
    } catch (const json::exception& error) {
      answer = json{{"error", error.what()}};
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
