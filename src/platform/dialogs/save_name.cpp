#include "platform/dialogs/save_name.h"

#include "core/util/white_space.h"

namespace pendrel::dialogs {
namespace {

constexpr std::string_view kRemoved = "\\/:*?\"<>|";

}  // namespace

std::string clean_save_name(std::string_view suggested, std::string_view extension) {
  // The removed characters are ASCII, so dropping bytes never splits a UTF-8 sequence.
  std::string cleaned;
  cleaned.reserve(suggested.size());
  for (char c : suggested) {
    if (kRemoved.find(c) == std::string_view::npos) cleaned.push_back(c);
  }
  // Only well-formed white space makes a name blank: a byte that is not UTF-8 is visible.
  if (util::trim_white_space(cleaned).empty()) return "pendrel." + std::string(extension);
  return cleaned;
}

}  // namespace pendrel::dialogs
