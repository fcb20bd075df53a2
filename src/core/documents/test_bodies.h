// Stored bodies that the tests of several folders write. Included by *_test.cpp files only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/documents/body_facts.h"

namespace pendrel::documents::test {

// A body larger than kHeldBodyBytes, too large to be worked out while the state is held: one
// paragraph repeating "la fianza del local " followed by one unfilled field labelled "Ciudad".
inline std::string large_body_with_a_field() {
  std::string text;
  while (text.size() <= kHeldBodyBytes) text += "la fianza del local ";
  const nlohmann::json field = {{"type", "placeholder"}, {"attrs", {{"key", "custom.city"}, {"label", "Ciudad"}}}};
  const nlohmann::json paragraph = {{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}, field}}};
  return nlohmann::json{{"type", "doc"}, {"content", {paragraph}}}.dump();
}

}  // namespace pendrel::documents::test
