// A secret argument (a password, the recovery key) read straight into a wiping buffer.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "core/util/secret.h"

namespace pendrel::commands {

// A secret argument (a password, the recovery key): copied straight out of the parsed
// arguments into a wiping buffer. Shared so that the job stays copyable; the last copy wipes
// the bytes. A value of the wrong type is refused without being described.
struct SecretArg {
  std::shared_ptr<const util::SecretBytes> bytes;
  std::string_view view() const { return bytes->view(); }
};

template <>
struct ArgConvert<SecretArg> {
  static SecretArg from(const nlohmann::json& value) {
    if (!value.is_string()) throw ArgTypeError("invalid type, expected a string");
    const std::string& text = value.get_ref<const std::string&>();
    return SecretArg{std::make_shared<const util::SecretBytes>(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))};
  }
};

}  // namespace pendrel::commands
