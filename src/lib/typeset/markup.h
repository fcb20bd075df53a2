// The layout markup: parsing a template and evaluating it against the data file into a tree of
// layout nodes. The language is described in assets/templates/README.md.
//
// Data text is never parsed: a value read from the data becomes a text node as it is.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::typeset {

// An attribute value after evaluation.
struct Value {
  enum class Kind { Null, Bool, Number, Length, Text, Color, List };
  enum class Unit { Pt, Em, Fr };  // lengths are kept in pt (cm, mm, in converted), em or fr

  Kind kind = Kind::Null;
  bool flag = false;
  double number = 0;  // Number, Length (in its unit)
  Unit unit = Unit::Pt;
  std::string text;   // Text; Color as "#rrggbb"
  std::vector<Value> items;
};

// A node of the evaluated tree: an element with its attributes and children, or a text leaf.
struct Node {
  std::string kind;  // element name; "#text" for text
  std::map<std::string, Value> attrs;
  std::vector<Node> kids;
  std::string text;
  int line = 0;
};

struct CompileOutcome {
  Node document;  // kind "document"
  std::vector<std::string> errors;
};

// Parses and evaluates a template. `data_json` is the content of "/data.json".
CompileOutcome compile(std::string_view template_text, std::string_view data_json);

}  // namespace pendrel::typeset
