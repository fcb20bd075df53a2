// The command contract: a call is a command name and one JSON object of camelCase keys; the
// answer is the result, the error object, or (unknown name, unreadable arguments) a plain-text
// refusal. This header is free of Asio so that the GTK shell can include it.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

namespace pendrel::ports {

struct Reply {
  enum class Kind { Ok, Error, Refusal };
  Kind kind = Kind::Ok;
  // Ok and Error: the result or the error object as compact JSON text (members in the order the
  // command wrote them), written once and meant to be sent as it is. Refusal: the dispatcher's
  // plain text ("Command x not found").
  std::string text;
  // Ok and Error, from dispatch() only: the same answer as a value, for callers that look
  // inside it. Null from dispatch_text().
  nlohmann::ordered_json value;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Starts one call. May be called from any thread; `done` runs exactly once, on a thread of
  // the asynchronous runtime or of the blocking pool (or on the calling thread for the answers
  // the dispatcher gives itself), so it must not block. `args_json` is the request body as
  // received; invalid JSON is a refusal. The reply carries both the text and the value.
  // `stop` is requested once the caller gives the call up (the page that sent it is gone): a
  // render the call runs then ends between two lines and the call answers cancelled, leaving
  // nothing at its target; the rest of the call's work (a save, a log entry) is done as usual.
  // Each caller holds its own source, so a stop never reaches another caller's calls.
  virtual void dispatch(std::string name, std::string args_json, std::function<void(Reply)> done,
                        std::stop_token stop = {}) = 0;

  // The same call for a caller that only sends the answer on (a transport): Reply::value stays
  // null, so a large answer is never built or kept as a value. A dispatcher that only fills
  // the value gets its text written here.
  virtual void dispatch_text(std::string name, std::string args_json, std::function<void(Reply)> done,
                             std::stop_token stop = {});
};

}  // namespace pendrel::ports
