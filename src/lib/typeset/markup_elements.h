// The elements of the layout markup and the attributes each takes.
#pragma once

#include <map>
#include <set>
#include <string>

namespace pendrel::typeset {

struct ElementSpec {
  std::set<std::string> attrs;
  std::string positional;  // the attribute an unnamed value stands for
};

// Every element by its name.
const std::map<std::string, ElementSpec>& element_specs();

}  // namespace pendrel::typeset
