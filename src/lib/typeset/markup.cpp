/*
 * Compiles a template into a tree of nodes: the text becomes tokens, the tokens statements, and an
 * evaluator walks the statements, filling in what the data gives. Names are looked up in a stack
 * of scopes first and in the parsed data last. A loop over a stream directly inside a table is
 * left in the tree as a source, which goes back into the same evaluator when its rows are read, so
 * the evaluator and the statements outlive the compile. A fault in evaluation adds a message and
 * the walk goes on.
 */
#include "lib/typeset/markup.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/typeset/markup_elements.h"
#include "lib/typeset/markup_lexer.h"
#include "lib/typeset/markup_parser.h"
#include "lib/typeset/stop.h"

namespace pendrel::typeset {
namespace {

using json = nlohmann::json;

// A define's body can call the define again, and such calls nest on the C++ stack too. The counter
// starts at 0, so 256 nested calls pass and the 257th is refused.
constexpr int kMaxCallDepth = 256;

// See peak_stream_items_held. Items read whole stay in the tree, so they are never let go here.
int g_stream_items_held = 0;
int g_peak_stream_items_held = 0;

// The count goes up before the maximum is taken, so the new item is included. A table of 1000
// streamed rows with no stream loop inside goes 0, 1, 0, 1 and peaks at 1.
void hold_stream_item() { g_peak_stream_items_held = std::max(g_peak_stream_items_held, ++g_stream_items_held); }

std::string path_text(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& p : path) {
    if (!out.empty()) out += ".";
    out += p;
  }
  return out;
}

// Null and objects match no branch and keep the defaults of Value. eval_expr turns away an object
// before calling this, but one inside a list gets here.
Value from_json(const json& j) {
  Value v;
  if (j.is_boolean()) {
    v.kind = Value::Kind::Bool;
    v.flag = j.get<bool>();
  } else if (j.is_number()) {
    v.kind = Value::Kind::Number;
    v.number = j.get<double>();
  } else if (j.is_string()) {
    v.kind = Value::Kind::Text;
    v.text = j.get<std::string>();
  } else if (j.is_array()) {
    v.kind = Value::Kind::List;
    for (const auto& e : j) v.items.push_back(from_json(e));
  }
  return v;
}

// Kinds must match, with no conversion: the text "1" does not equal the number 1. A colour is
// compared by its text, since JSON has no colours, and a list equals nothing.
bool literal_equals(const json& j, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return j.is_null();
    case Value::Kind::Bool: return j.is_boolean() && j.get<bool>() == v.flag;
    case Value::Kind::Number: return j.is_number() && j.get<double>() == v.number;
    case Value::Kind::Text:
    case Value::Kind::Color: return j.is_string() && j.get_ref<const std::string&>() == v.text;
    default: return false;
  }
}

std::string print_number(double d) {
  // Whole numbers lose their decimals: 12.0 prints as "12", while 12.5 goes through the JSON
  // writer. Below 1e15 a double holds whole numbers exactly and the cast fits a long long.
  if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  json j = d;
  return j.dump();
}

// Walks the statements and appends nodes to a parent. A shared_ptr must own it, because streamed
// loops keep it alive through shared_from_this. defines_ and scopes_ hold bare pointers, so
// program_ and data_ must not change once these point into them.
class Evaluator : public std::enable_shared_from_this<Evaluator> {
 public:
  Evaluator(std::string_view data_json, std::vector<std::string>& errors, const DataStreams& streams,
            std::shared_ptr<const std::vector<Stmt>> program)
      : data_json_(data_json), errors_(&errors), streams_(streams), program_(std::move(program)) {}

  // Once the tree is made: the data text and the messages of the compile are gone, and only a
  // streamed table's rows are made from here on, each with the messages of its own reader.
  void detach() {
    data_json_ = {};
    errors_ = nullptr;
  }

  Node run() {
    const std::vector<Stmt>& program = *program_;
    // Defines are recorded before anything is evaluated, so a call may stand above its define; of
    // two with the same name the later one wins.
    for (const Stmt& s : program)
      if (s.k == Stmt::K::Define) defines_[s.name] = &s;
    Node root;
    root.kind = "#root";
    eval_list(program, root, true);
    Node document;
    int documents = 0;
    for (Node& n : root.kids) {
      if (n.kind == "document") {
        ++documents;
        document = std::move(n);
      } else if (n.kind == "#text" && n.text.find_first_not_of(" \n\t") == std::string::npos) {
        continue;
      } else {
        std::string what = n.kind == "#text" ? std::string("text") : n.kind;
        error(n.line, std::string("\"").append(what).append("\" must be inside the document element"));
      }
    }
    if (documents != 1 && errors_->empty())
      errors_->push_back(documents == 0 ? "the template has no document element"
                                       : "the template has more than one document element");
    return document;
  }

 private:
  friend class StreamedLoop;

  void error(int line, const std::string& text) {
    errors_->push_back("line " + std::to_string(line) + ": " + text);
  }

  // The stream `e` names: a path of one name that no loop variable or parameter takes.
  const DataStream* stream_of(const Expr& e) const {
    if (e.k != Expr::K::Path || e.path.size() != 1) return nullptr;
    for (const auto& scope : scopes_)
      if (scope.first == e.path[0]) return nullptr;
    auto it = streams_.find(e.path[0]);
    return it == streams_.end() ? nullptr : &it->second;
  }

  // Evaluates `body` once per item of `stream`, into `parent`.
  void eval_items(const Stmt& loop, const DataStream& stream, Node& parent) {
    stream.read([&](std::string_view text) {
      json item = json::parse(text, nullptr, false);
      if (item.is_discarded()) {
        error(loop.line, "an item of \"$" + path_text(loop.value.path) + "\" is not valid JSON");
        return;
      }
      hold_stream_item();
      scopes_.emplace_back(loop.name, &item);
      ++in_items_;
      eval_list(loop.body, parent, false);
      --in_items_;
      scopes_.pop_back();
    });
  }

  // With `required` false a missing value is no error, which is what test needs. A JSON null at
  // the end of the path comes back as a pointer to it, so callers can tell it from a missing
  // value.
  const json* resolve(const Expr& e, bool required) {
    const json* cur = nullptr;
    std::size_t i = 0;
    // Searched from the innermost scope out, so an inner name hides an outer one. Setting i to 1
    // skips the name just matched, while a path that starts in data_ is walked from its first
    // name.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == e.path[0]) {
        cur = it->second;
        i = 1;
        break;
      }
    }
    if (!cur && streams_.count(e.path[0])) {
      if (required) error(e.line, "the list \"$" + e.path[0] + "\" is read only by a loop over it");
      return nullptr;
    }
    if (!cur) {
      if (!data_loaded_) {
        if (required)
          error(e.line, "\"$" + path_text(e.path) +
                            "\" reads the data, but the template loads no data file "
                            "(data \"/data.json\")");
        return nullptr;
      }
      cur = &data_;
    }
    for (; i < e.path.size(); ++i) {
      const std::string& key = e.path[i];
      const json* nxt = nullptr;
      if (cur->is_object()) {
        auto f = cur->find(key);
        if (f != cur->end()) nxt = &*f;
      } else if (cur->is_array() && !key.empty() &&
                 key.find_first_not_of("0123456789") == std::string::npos && key.size() < 10) {
        // At most nine digits get here, so stoul cannot overflow. Places count from 0: "$rows.2"
        // is the third item.
        std::size_t idx = std::stoul(key);
        if (idx < cur->size()) nxt = &(*cur)[idx];
      }
      if (!nxt) {
        if (required) error(e.line, "the value \"$" + path_text(e.path) + "\" is not in the data");
        return nullptr;
      }
      cur = nxt;
    }
    return cur;
  }

  Value eval_expr(const Expr& e) {
    if (e.k == Expr::K::Literal) return e.literal;
    if (e.k == Expr::K::List) {
      Value v;
      v.kind = Value::Kind::List;
      for (const Expr& item : e.items) v.items.push_back(eval_expr(item));
      return v;
    }
    const json* j = resolve(e, true);
    if (!j) return {};
    if (j->is_object()) {
      error(e.line, "the value \"$" + path_text(e.path) + "\" is an object, not a single value");
      return {};
    }
    return from_json(*j);
  }

  bool test(const Cond& c) {
    bool result;
    if (const DataStream* stream = stream_of(c.lhs)) {
      // A list: true when it has items; equal to no single value.
      result = c.op.empty() ? stream->count > 0 : c.op == "!=";
      return c.negate ? !result : result;
    }
    const json* j = resolve(c.lhs, false);
    if (c.op.empty()) {
      // Zero and the empty string count as true; missing, null, false and empty lists or objects
      // are false.
      result = j && !j->is_null() && !(j->is_boolean() && !j->get<bool>()) &&
               !((j->is_array() || j->is_object()) && j->empty());
    } else {
      // A missing value equals null and nothing else, so for an absent "$a" both == against null
      // and != against "x" hold.
      bool eq = j ? literal_equals(*j, c.rhs.literal) : c.rhs.literal.kind == Value::Kind::Null;
      result = c.op == "==" ? eq : !eq;
    }
    return c.negate ? !result : result;
  }

  void load_data(const Stmt& s) {
    if (s.name != "data" || s.text != kDataFile) {
      error(s.line, "access denied: \"" + s.text + "\" (a template may read only \"" +
                        std::string(kDataFile) + "\")");
      return;
    }
    // A second load is ignored: parsing again would replace data_, and streamed loops made by then
    // may hold pointers into it.
    if (data_loaded_) return;
    try {
      data_ = json::parse(data_json_);
      data_loaded_ = true;
    } catch (const json::exception&) {
      error(s.line, "the data file \"/data.json\" is not valid JSON");
    }
  }

  void add_text(Node& parent, std::string text, int line) {
    Node n;
    n.kind = "#text";
    n.text = std::move(text);
    n.line = line;
    parent.kids.push_back(std::move(n));
  }

  void eval_list(const std::vector<Stmt>& list, Node& parent, bool top) {
    for (const Stmt& s : list) eval(s, parent, top);
  }

  // `top` is true for the template's own statements and false inside a loop, branch, call or
  // element, so a data line under an if is refused. run has already recorded the defines.
  void eval(const Stmt& s, Node& parent, bool top) {
    switch (s.k) {
      case Stmt::K::Data:
        if (!top) {
          error(s.line, "\"" + s.name + "\" belongs at the top of the template");
          return;
        }
        load_data(s);
        return;
      case Stmt::K::Define:
        if (!top) error(s.line, "\"define\" belongs at the top of the template");
        return;
      case Stmt::K::Text:
        add_text(parent, s.text, s.line);
        return;
      case Stmt::K::Print: {
        const json* j = resolve(s.value, true);
        if (!j) return;
        if (j->is_string()) add_text(parent, j->get<std::string>(), s.line);
        else if (j->is_number()) add_text(parent, print_number(j->get<double>()), s.line);
        else if (j->is_boolean()) add_text(parent, j->get<bool>() ? "true" : "false", s.line);
        else if (!j->is_null())
          error(s.line, "the value \"$" + path_text(s.value.path) + "\" cannot be printed as text");
        return;
      }
      case Stmt::K::For: {
        if (const DataStream* stream = stream_of(s.value)) {
          // Inside an item read from a stream, the loop is read whole: the item is gone once
          // its nodes are made.
          if (parent.kind != "table" || in_items_ > 0) {
            eval_items(s, *stream, parent);
            return;
          }
          // The table gets a placeholder instead of rows, and no item is read yet. An if or a call
          // passes the table on as parent, so a loop inside one comes here too.
          Node n;
          n.kind = "#source";
          n.line = s.line;
          n.source = make_streamed_loop(s, *stream);
          parent.kids.push_back(std::move(n));
          return;
        }
        const json* j = resolve(s.value, true);
        if (!j || j->is_null()) return;
        if (!j->is_array()) {
          error(s.line, "the value \"$" + path_text(s.value.path) + "\" is not a list");
          return;
        }
        for (const json& item : *j) {
          stop_point();  // a data file's list can be long
          scopes_.emplace_back(s.name, &item);
          eval_list(s.body, parent, false);
          scopes_.pop_back();
        }
        return;
      }
      case Stmt::K::If:
        for (const auto& [cond, body] : s.branches) {
          if (test(cond)) {
            eval_list(body, parent, false);
            return;
          }
        }
        eval_list(s.otherwise, parent, false);
        return;
      case Stmt::K::Call: {
        auto f = defines_.find(s.name);
        if (f == defines_.end()) {
          error(s.line, "\"" + s.name + "\" is not defined");
          return;
        }
        if (depth_ >= kMaxCallDepth) {
          error(s.line, "calls are nested too deeply");
          return;
        }
        // The argument is resolved before the parameter's scope is added, so it sees the caller's
        // names. The caller's scopes stay below the new one, so the body can read them too.
        const json* arg = resolve(s.value, true);
        if (!arg) return;
        ++depth_;
        scopes_.emplace_back(f->second->text, arg);
        eval_list(f->second->body, parent, false);
        scopes_.pop_back();
        --depth_;
        return;
      }
      case Stmt::K::Element:
        break;
    }
    const auto& elements = element_specs();
    auto element = elements.find(s.name);
    if (element == elements.end()) {
      error(s.line, "unknown element \"" + s.name + "\"");
      return;
    }
    Node n;
    n.kind = s.name;
    n.line = s.line;
    // Of two values for one key the later stands. A refused attribute is reported and left out,
    // and the others are still read.
    for (const auto& [key0, e] : s.attrs) {
      std::string key = key0;
      if (key.empty()) {
        if (element->second.positional.empty()) {
          error(s.line, "\"" + s.name + "\" takes only named attributes");
          continue;
        }
        key = element->second.positional;
      }
      if (!element->second.attrs.count(key)) {
        error(s.line, "unknown attribute \"" + key + "\" of \"" + s.name + "\"");
        continue;
      }
      n.attrs[key] = eval_expr(e);
    }
    if (s.name == "image") {
      auto src = n.attrs.find("src");
      error(s.line, "access denied: \"" +
                        (src != n.attrs.end() ? src->second.text : std::string()) +
                        "\" (a template may read only \"" + std::string(kDataFile) + "\")");
      return;
    }
    eval_list(s.body, n, false);
    parent.kids.push_back(std::move(n));
  }

  std::shared_ptr<const NodeSource> make_streamed_loop(const Stmt& loop, const DataStream& stream);

  static constexpr std::string_view kDataFile = "/data.json";

  std::string_view data_json_;
  std::vector<std::string>* errors_;
  DataStreams streams_;
  std::shared_ptr<const std::vector<Stmt>> program_;  // kept for the loops made later
  json data_;
  bool data_loaded_ = false;
  std::vector<std::pair<std::string, const json*>> scopes_;
  std::map<std::string, const Stmt*> defines_;
  int depth_ = 0;
  int in_items_ = 0;  // the items of streams being evaluated around the present statement
};

// A table's loop over a stream, made again on every read: the loop's body evaluated for one
// item at a time, in the scopes the loop stood in, each row handed over and let go before the
// next item is read.
class StreamedLoop : public NodeSource {
 public:
  StreamedLoop(std::shared_ptr<Evaluator> ev, const Stmt& loop, const DataStream& stream,
               std::vector<std::pair<std::string, const json*>> scopes, int depth)
      : ev_(std::move(ev)), loop_(loop), stream_(stream), scopes_(std::move(scopes)), depth_(depth) {}

  // Borrows the evaluator for one read: its scopes, depth and messages are swapped for the loop's
  // and the caller's, and Restore puts the old ones back, also when an exception ends the read.
  // Without the swap errors_ would still be null after detach.
  void each(const std::function<void(const Node&)>& each, std::vector<std::string>& errors) const override {
    Evaluator& ev = *ev_;
    struct Restore {
      Evaluator& ev;
      std::vector<std::pair<std::string, const json*>> scopes;
      int depth, in_items;
      std::vector<std::string>* errors;
      ~Restore() {
        ev.scopes_ = std::move(scopes);
        ev.depth_ = depth;
        ev.in_items_ = in_items;
        ev.errors_ = errors;
      }
    } restore{ev, std::move(ev.scopes_), ev.depth_, ev.in_items_, ev.errors_};
    ev.scopes_ = scopes_;
    ev.depth_ = depth_;
    ev.errors_ = &errors;
    stream_.read([&](std::string_view text) {
      json item = json::parse(text, nullptr, false);
      if (item.is_discarded()) {
        ev.error(loop_.line, "an item of \"$" + path_text(loop_.value.path) + "\" is not valid JSON");
        return;
      }
      hold_stream_item();
      struct LetGo {
        ~LetGo() { --g_stream_items_held; }
      } let_go;
      // It has no kind, so it is no table, and a stream loop in the body is read whole into it. It
      // dies with the callback, so a reader must copy what it keeps.
      Node made;
      ev.scopes_.emplace_back(loop_.name, &item);
      ++ev.in_items_;
      ev.eval_list(loop_.body, made, false);
      --ev.in_items_;
      ev.scopes_.pop_back();
      for (const Node& k : made.kids) each(k);
    });
  }

 private:
  std::shared_ptr<Evaluator> ev_;
  const Stmt& loop_;  // in the evaluator's program
  DataStream stream_;
  std::vector<std::pair<std::string, const json*>> scopes_;  // into the evaluator's data
  int depth_;
};

// Loops become sources only outside stream items, so the copied scopes point into data_ alone,
// which the shared evaluator keeps alive. A pointer to a stream item would dangle by the time of
// the read.
std::shared_ptr<const NodeSource> Evaluator::make_streamed_loop(const Stmt& loop, const DataStream& stream) {
  return std::make_shared<StreamedLoop>(shared_from_this(), loop, stream, scopes_, depth_);
}

}  // namespace

int peak_stream_items_held() { return g_peak_stream_items_held; }

CompileOutcome compile(std::string_view template_text, std::string_view data_json, const DataStreams& streams) {
  // Reset at the start and not at the end, since rows read after compile returns still count
  // towards the peak.
  g_stream_items_held = 0;
  g_peak_stream_items_held = 0;
  CompileOutcome out;
  std::vector<Token> tokens = tokenize(template_text, out.errors);
  if (!out.errors.empty()) return out;
  std::shared_ptr<const std::vector<Stmt>> program;
  try {
    program = std::make_shared<const std::vector<Stmt>>(parse(std::move(tokens)));
  } catch (const SyntaxError& e) {
    out.errors.push_back(e.text);
    return out;
  }
  auto ev = std::make_shared<Evaluator>(data_json, out.errors, streams, std::move(program));
  out.document = ev->run();
  // errors_ points into `out`, which is local here, so it is cleared before the sources are read.
  ev->detach();
  return out;
}

}  // namespace pendrel::typeset
