/*
 * Lets transports reuse dispatch() by wrapping their callback: the text is filled in if missing,
 * then the value is dropped.
 */
#include "ports/dispatcher.h"

namespace pendrel::ports {

void Dispatcher::dispatch_text(std::string name, std::string args_json, std::function<void(Reply)> done,
                               std::stop_token stop) {
  dispatch(std::move(name), std::move(args_json), [done = std::move(done)](Reply reply) {
    if (reply.kind != Reply::Kind::Refusal && reply.text.empty()) {
      // The replace handler matters: by default dump() throws on invalid UTF-8.
      reply.text = reply.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    reply.value = nullptr;
    done(std::move(reply));
  }, std::move(stop));
}

}  // namespace pendrel::ports
