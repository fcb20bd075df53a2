// The command contract: a call is a command name and one JSON object of camelCase keys; the
// answer is the result, the error object, or (unknown name, unreadable arguments) a plain-text
// refusal. This header is free of Asio so that the GTK shell can include it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace pendrel::commands {

struct Reply {
  enum class Kind { Ok, Error, Refusal };
  Kind kind = Kind::Ok;
  nlohmann::ordered_json value;  // Ok: the result; Error: the error object (members in order)
  std::string text;      // Refusal: the dispatcher's plain text ("Command x not found")
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Starts one call. May be called from any thread; `done` runs exactly once, on a thread of
  // the asynchronous runtime (or on the calling thread for the answers the dispatcher gives
  // itself). `args_json` is the request body as received; invalid JSON is a refusal.
  virtual void dispatch(std::string name, std::string args_json, std::function<void(Reply)> done) = 0;
};

}  // namespace pendrel::commands
