// Reading a command's arguments: one JSON object of camelCase keys. A missing key or a value
// of the wrong type ends the call with the plain-text refusal that names the key and the
// command (ArgsRefusal); keys the command does not read are ignored; an optional argument sent
// as null is the same as one left out.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace pendrel::commands {

// A refusal answered as a plain text (never an error object): every argument failure, and the
// few failures a command answers the same way.
class ArgsRefusal : public std::exception {
 public:
  explicit ArgsRefusal(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A value that does not convert to the argument's type; the text describes the mismatch.
class ArgTypeError : public std::exception {
 public:
  explicit ArgTypeError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// How a value is described in a mismatch text ("integer `5`", "string \"x\"", "null").
std::string describe_json_value(const nlohmann::json& value);

// Strict conversion of one argument value. Specialise ArgConvert for records of your own, or
// give them an nlohmann from_json (its failures become mismatch texts).
template <typename T, typename = void>
struct ArgConvert {
  static T from(const nlohmann::json& value) {
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      std::string text = e.what();
      // Drop the library's "[json.exception.type_error.302] " prefix.
      if (auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string::npos) {
        text.erase(0, end + 2);
      }
      throw ArgTypeError(text);
    }
  }
};

template <>
struct ArgConvert<std::string> {
  static std::string from(const nlohmann::json& value) {
    if (!value.is_string()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected a string");
    }
    return value.get<std::string>();
  }
};

template <>
struct ArgConvert<bool> {
  static bool from(const nlohmann::json& value) {
    if (!value.is_boolean()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected a boolean");
    }
    return value.get<bool>();
  }
};

template <>
struct ArgConvert<nlohmann::json> {
  static nlohmann::json from(const nlohmann::json& value) { return value; }
};

template <typename T>
struct ArgConvert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T from(const nlohmann::json& value) {
    constexpr const char* kName = std::is_signed_v<T> ? "a signed integer" : "an unsigned integer";
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        throw ArgTypeError("invalid value: integer `" + std::to_string(v) + "`, expected " + kName +
                           " of " + std::to_string(sizeof(T) * 8) + " bits");
      }
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) {
          throw ArgTypeError("invalid value: integer `" + std::to_string(v) + "`, expected " + kName);
        }
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          throw ArgTypeError("invalid value: integer `" + std::to_string(v) + "`, expected " + kName +
                             " of " + std::to_string(sizeof(T) * 8) + " bits");
        }
      }
      return static_cast<T>(v);
    }
    throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected " + kName);
  }
};

template <>
struct ArgConvert<double> {
  static double from(const nlohmann::json& value) {
    if (!value.is_number()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected a number");
    }
    return value.get<double>();
  }
};

template <typename T>
struct ArgConvert<std::optional<T>> {
  static std::optional<T> from(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    return ArgConvert<T>::from(value);
  }
};

template <typename T>
struct ArgConvert<std::vector<T>> {
  static std::vector<T> from(const nlohmann::json& value) {
    if (!value.is_array()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected a sequence");
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(ArgConvert<T>::from(item));
    return out;
  }
};

class Args {
 public:
  // How deep a body may nest (the body itself is the first level). Anything deeper is refused
  // before a command sees it, so that no recursive walk or copy of a value can exhaust the stack.
  static constexpr std::size_t kMaxDepth = 128;

  // `body` is the parsed request body; nullopt when the body was not JSON (raw bytes).
  // `repeated` maps an argument to a member given twice inside it (or to itself when the
  // argument is given twice); reading such an argument is refused, since which of the two
  // values the caller meant is unknown.
  Args(std::string command, std::optional<nlohmann::json> body,
       std::map<std::string, std::string, std::less<>> repeated = {})
      : command_(std::move(command)), body_(std::move(body)), repeated_(std::move(repeated)) {}
  Args(const Args&) = default;
  Args(Args&&) = default;
  Args& operator=(const Args&) = default;
  Args& operator=(Args&&) = default;
  // The texts of the arguments are wiped: some are passwords or the recovery key.
  ~Args();

  // The arguments of a request body: no body is no arguments, a body that is not JSON is kept
  // as raw bytes, which any argument read then refuses.
  static Args parse(std::string command, std::string_view text);

  // A required argument. Throws ArgsRefusal when it is missing or does not convert.
  template <typename T>
  T get(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) refuse(key, "command " + command_ + " missing required key " + std::string(key));
    return convert<T>(key, *value);
  }

  // An optional argument: nullopt when the key is absent or its value is null.
  template <typename T>
  std::optional<T> get_optional(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return convert<T>(key, *value);
  }

  const std::string& command() const { return command_; }

  // The call's stop (see ports::Dispatcher::dispatch): requested once its caller gives it up.
  // A command hands it to the renders it runs; nothing else of its work heeds it.
  const std::stop_token& stop() const { return stop_; }
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

  // The refusal of the whole call, when the body cannot be handed to any command (a value
  // nested deeper than kMaxDepth); the dispatcher answers it before the command runs.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  // The value of the key, or nullptr when absent. A body that was not JSON is refused here.
  const nlohmann::json* find(std::string_view key) const;
  [[noreturn]] void refuse(std::string_view key, const std::string& reason) const;

  template <typename T>
  T convert(std::string_view key, const nlohmann::json& value) const {
    try {
      return ArgConvert<T>::from(value);
    } catch (const ArgTypeError& e) {
      refuse(key, e.what());
    }
  }

  std::string command_;
  std::optional<nlohmann::json> body_;
  std::map<std::string, std::string, std::less<>> repeated_;
  std::optional<std::string> refusal_;
  std::stop_token stop_;
};

}  // namespace pendrel::commands
