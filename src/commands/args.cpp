#include "commands/args.h"

#include <set>

#include "core/util/secret.h"

namespace pendrel::commands {

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {

// Walks a JSON text and notes, for each top-level member, the first member name given twice
// within one object of its value. It stops at the first value nested deeper than
// Args::kMaxDepth levels (the body itself is the first), noting the top-level member that holds
// it, so that nothing deeper is ever built, copied or walked by recursive code.
class RepeatedMembers : public nlohmann::json_sax<nlohmann::json> {
 public:
  using Found = std::map<std::string, std::string, std::less<>>;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    const bool twice = !frames_.back().insert(k).second;
    if (frames_.size() == 1) {
      top_key_ = k;
      if (twice) found_.try_emplace(k, k);
    } else if (twice) {
      found_.try_emplace(top_key_, k);
    }
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  Found take() { return std::move(found_); }
  bool too_deep() const { return too_deep_; }
  // The top-level member that holds the too deep value; empty when the body itself is not an
  // object.
  const std::string& too_deep_key() const { return top_key_; }

 private:
  bool open() {
    if (frames_.size() >= Args::kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    frames_.emplace_back();
    return true;
  }

  // The member names met so far in each open object (arrays hold an empty set).
  std::vector<std::set<std::string, std::less<>>> frames_;
  std::string top_key_;
  Found found_;
  bool too_deep_ = false;
};

}  // namespace

Args Args::parse(std::string command, std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Args(std::move(command), nlohmann::json::object());
  }
  // The nesting is checked before the value is built.
  RepeatedMembers walk;
  const bool read = nlohmann::json::sax_parse(text, &walk);
  if (walk.too_deep()) {
    const std::string key = walk.too_deep_key();
    const std::string reason = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    Args refused(command, nlohmann::json::object());
    refused.refusal_ = key.empty() ? "invalid args for command `" + command + "`: " + reason
                                   : "invalid args `" + key + "` for command `" + command + "`: " + reason;
    return refused;
  }
  if (!read) return Args(std::move(command), std::nullopt);
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Args(std::move(command), std::nullopt);
  RepeatedMembers::Found repeated;
  if (value.is_object()) repeated = walk.take();
  return Args(std::move(command), std::move(value), std::move(repeated));
}

Args::~Args() {
  if (!body_) return;
  // Iterative: a body is at most kMaxDepth deep, but this must never be what fails.
  std::vector<nlohmann::json*> pending{&*body_};
  while (!pending.empty()) {
    nlohmann::json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      std::string& text = value->get_ref<std::string&>();
      util::wipe(text.data(), text.size());
    } else if (value->is_structured()) {
      for (auto& item : *value) pending.push_back(&item);
    }
  }
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (!body_) {
    refuse(key, "command " + command_ + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
  }
  if (!body_->is_object()) return nullptr;
  if (auto repeated = repeated_.find(key); repeated != repeated_.end()) {
    refuse(key, "duplicate field `" + repeated->second + "`");
  }
  auto it = body_->find(key);
  return it == body_->end() ? nullptr : &*it;
}

void Args::refuse(std::string_view key, const std::string& reason) const {
  throw ArgsRefusal("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

}  // namespace pendrel::commands
