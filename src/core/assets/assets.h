// Files built into the program: the web interface ("ui/...", from ui/dist) and the program's
// assets ("assets/...", from assets/). Their bytes live as long as the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::assets {

// The bytes of an embedded file by its exact path, or nullopt.
std::optional<std::string_view> find(std::string_view path);

// Every embedded path, in ascending order.
std::vector<std::string> list();

}  // namespace pendrel::assets
