// Reading the search request of the research screen from a command's arguments.
#pragma once

#include "commands/args.h"
#include "research/search_query.h"

namespace pendrel::commands {

// Reads the `params` argument strictly: an object, `kind` and `order` required and known,
// texts as strings (the optional ones may be null), lists as arrays of strings.
template <>
struct ArgConvert<research::SearchParams> {
  static research::SearchParams from(const nlohmann::json& value);
};

}  // namespace pendrel::commands
