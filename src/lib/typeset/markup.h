// The layout markup: parsing a template and evaluating it against the data file into a tree of
// layout nodes. The language is described in assets/templates/README.md.
//
// Data text is never parsed: a value read from the data becomes a text node as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

struct Node;

// Nodes made one at a time as a reader asks for them, each let go before the next is made: the
// rows of a table looped from a streamed list (see DataStream).
class NodeSource {
 public:
  virtual ~NodeSource() = default;
  // Makes the nodes in order and hands each to `each`; faults go to `errors` as "line N: ...".
  // Every call makes the same nodes again.
  virtual void each(const std::function<void(const Node&)>& each, std::vector<std::string>& errors) const = 0;
};

// A node of the evaluated tree: an element with its attributes and children, or a text leaf.
// A "#source" node stands, among a table's children, for the children its source makes.
struct Node {
  std::string kind;  // element name; "#text" for text; "#source"
  std::map<std::string, Value> attrs;
  std::vector<Node> kids;
  std::string text;
  int line = 0;
  std::shared_ptr<const NodeSource> source;  // "#source"
};

// A list of the data file handed over apart from it, one item at a time, for a list too long to
// hold (a report's rows): `count` items, each given to `each` as its JSON text, in order, on
// every call of `read` (the layout goes through the list more than once). A template reads it as
// the list of that top-level name: a table's rows looped from it are made as the table is laid
// out and let go row by row; a loop anywhere else reads it whole.
struct DataStream {
  std::int64_t count = 0;
  std::function<void(const std::function<void(std::string_view item_json)>& each)> read;
};
using DataStreams = std::map<std::string, DataStream, std::less<>>;

struct CompileOutcome {
  Node document;  // kind "document"
  std::vector<std::string> errors;
};

// The most items of streams held at once as nodes by the compile and the layout since the last
// compile began: one while a table's rows are made one at a time; every item of a stream read
// whole. Renders take turns; for tests.
int peak_stream_items_held();

// Parses and evaluates a template. `data_json` is the content of "/data.json"; `streams` are
// lists of it given apart (a name in both is the stream's).
CompileOutcome compile(std::string_view template_text, std::string_view data_json,
                       const DataStreams& streams = {});

}  // namespace pendrel::typeset
