#include "lib/typeset/markup.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

namespace pendrel::typeset {
namespace {

using json = nlohmann::json;

constexpr int kMaxCallDepth = 256;
constexpr int kMaxNesting = 200;

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { Ident, String, Number, Color, Dollar, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, string content, unit of a number, colour, punctuation
  double number = 0;
  int line = 0;
};

class Lexer {
 public:
  Lexer(std::string_view src, std::vector<std::string>& errors) : src_(src), errors_(errors) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    while (true) {
      skip_space();
      if (pos_ >= src_.size()) break;
      char c = src_[pos_];
      Token t;
      t.line = line_;
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        t.kind = Tok::Ident;
        t.text = ident();
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 ((c == '-' || c == '.') && pos_ + 1 < src_.size() &&
                  (std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])) || src_[pos_ + 1] == '.'))) {
        t.kind = Tok::Number;
        std::size_t start = pos_;
        if (c == '-') ++pos_;
        while (pos_ < src_.size() &&
               (std::isdigit(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '.'))
          ++pos_;
        std::string digits(src_.substr(start, pos_ - start));
        try {
          std::size_t used = 0;
          t.number = std::stod(digits, &used);
          if (used != digits.size()) throw std::invalid_argument("bad");
        } catch (const std::exception&) {
          error("bad number \"" + digits + "\"");
        }
        while (pos_ < src_.size() && std::isalpha(static_cast<unsigned char>(src_[pos_])))
          t.text.push_back(src_[pos_++]);
      } else if (c == '"') {
        t.kind = Tok::String;
        t.text = string();
      } else if (c == '#') {
        t.kind = Tok::Color;
        ++pos_;
        std::size_t start = pos_;
        while (pos_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
        t.text = std::string(src_.substr(start, pos_ - start));
        if (t.text.size() != 6) error("a colour is written as # and six hexadecimal digits");
      } else if (c == '$') {
        t.kind = Tok::Dollar;
        ++pos_;
      } else if (c == '=' || c == '!') {
        if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '=') {
          t.kind = Tok::Punct;
          t.text = std::string(src_.substr(pos_, 2));
          pos_ += 2;
        } else {
          error(std::string("unexpected character \"") + c + "\"");
          ++pos_;
          continue;
        }
      } else if (std::string_view("{}()[],:.").find(c) != std::string_view::npos) {
        t.kind = Tok::Punct;
        t.text = std::string(1, c);
        ++pos_;
      } else {
        std::size_t len = utf8_len(static_cast<unsigned char>(c));
        error("unexpected character \"" + std::string(src_.substr(pos_, len)) + "\"");
        pos_ += len;
        continue;
      }
      out.push_back(std::move(t));
    }
    Token end;
    end.line = line_;
    out.push_back(end);
    return out;
  }

 private:
  static std::size_t utf8_len(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
  }

  void error(const std::string& text) {
    errors_.push_back("line " + std::to_string(line_) + ": " + text);
  }

  void skip_space() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  std::string ident() {
    std::size_t start = pos_;
    while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) ||
                                  src_[pos_] == '_' || src_[pos_] == '-'))
      ++pos_;
    return std::string(src_.substr(start, pos_ - start));
  }

  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') {
        error("unterminated text");
        return out;
      }
      char c = src_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= src_.size()) continue;
      char e = src_[pos_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        default: error(std::string("unknown escape \"\\") + e + "\"");
      }
    }
  }

  std::string_view src_;
  std::vector<std::string>& errors_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Syntax tree

struct Expr {
  enum class K { Literal, Path, List } k = K::Literal;
  Value literal;
  std::vector<std::string> path;
  std::vector<Expr> items;
  int line = 0;
};

struct Cond {
  bool negate = false;
  Expr lhs;
  std::string op;  // "", "==", "!="
  Expr rhs;
};

struct Stmt {
  enum class K { Element, Text, Print, For, If, Define, Call, Data } k = K::Element;
  std::string name;  // element, loop variable, defined name, called name
  std::vector<std::pair<std::string, Expr>> attrs;
  std::vector<Stmt> body;
  std::string text;    // Text, Data path; Define parameter
  Expr value;          // Print, For source, Call argument
  std::vector<std::pair<Cond, std::vector<Stmt>>> branches;
  std::vector<Stmt> otherwise;
  int line = 0;
};

struct SyntaxError {
  std::string text;
};

class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  std::vector<Stmt> run() {
    std::vector<Stmt> out;
    while (peek().kind != Tok::End) out.push_back(stmt(0));
    return out;
  }

 private:
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = std::min(i_ + ahead, t_.size() - 1);
    return t_[i];
  }
  Token next() {
    Token t = peek();
    if (i_ < t_.size() - 1) ++i_;
    return t;
  }
  bool is_punct(const char* p, std::size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Punct && peek(ahead).text == p;
  }
  [[noreturn]] void fail(const std::string& text) const {
    throw SyntaxError{"line " + std::to_string(peek().line) + ": " + text};
  }
  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "the end of the template";
      case Tok::String: return "a text";
      case Tok::Number: return "a number";
      case Tok::Color: return "a colour";
      case Tok::Dollar: return "\"$\"";
      default: return "\"" + t.text + "\"";
    }
  }
  void expect(const char* p) {
    if (!is_punct(p)) fail(std::string("expected \"") + p + "\" but found " + describe(peek()));
    next();
  }
  std::string expect_ident(const char* what) {
    if (peek().kind != Tok::Ident) fail(std::string("expected ") + what + " but found " + describe(peek()));
    return next().text;
  }

  std::vector<Stmt> block(int depth) {
    expect("{");
    std::vector<Stmt> out;
    while (!is_punct("}")) {
      if (peek().kind == Tok::End) fail("a \"{\" is never closed");
      out.push_back(stmt(depth + 1));
    }
    next();
    return out;
  }

  Expr path_expr() {
    Expr e;
    e.k = Expr::K::Path;
    e.line = peek().line;
    next();  // $
    if (peek().kind != Tok::Ident) fail("expected a name after \"$\"");
    e.path.push_back(next().text);
    while (is_punct(".")) {
      next();
      if (peek().kind == Tok::Ident) {
        e.path.push_back(next().text);
      } else if (peek().kind == Tok::Number && peek().text.empty() && peek().number >= 0 &&
                 std::floor(peek().number) == peek().number) {
        e.path.push_back(std::to_string(static_cast<long long>(next().number)));
      } else {
        fail("expected a name or an index after \".\"");
      }
    }
    return e;
  }

  Expr expr() {
    Expr e;
    e.line = peek().line;
    const Token& t = peek();
    if (t.kind == Tok::Dollar) return path_expr();
    if (is_punct("[")) {
      next();
      e.k = Expr::K::List;
      while (!is_punct("]")) {
        e.items.push_back(expr());
        if (!is_punct(",")) break;
        next();
      }
      expect("]");
      return e;
    }
    Token tok = next();
    Value& v = e.literal;
    switch (tok.kind) {
      case Tok::String:
        v.kind = Value::Kind::Text;
        v.text = tok.text;
        break;
      case Tok::Color:
        v.kind = Value::Kind::Color;
        v.text = "#" + tok.text;
        break;
      case Tok::Number:
        if (tok.text.empty()) {
          v.kind = Value::Kind::Number;
          v.number = tok.number;
        } else {
          v.kind = Value::Kind::Length;
          if (tok.text == "pt") v.number = tok.number;
          else if (tok.text == "cm") v.number = tok.number * 72.0 / 2.54;
          else if (tok.text == "mm") v.number = tok.number * 72.0 / 25.4;
          else if (tok.text == "in") v.number = tok.number * 72.0;
          else if (tok.text == "em") { v.number = tok.number; v.unit = Value::Unit::Em; }
          else if (tok.text == "fr") { v.number = tok.number; v.unit = Value::Unit::Fr; }
          else fail("unknown unit \"" + tok.text + "\" (use pt, cm, mm, in, em or fr)");
        }
        break;
      case Tok::Ident:
        if (tok.text == "true" || tok.text == "false") {
          v.kind = Value::Kind::Bool;
          v.flag = tok.text == "true";
        } else if (tok.text == "null") {
          v.kind = Value::Kind::Null;
        } else {
          v.kind = Value::Kind::Text;  // keywords: left, letter, auto ...
          v.text = tok.text;
        }
        break;
      default:
        --i_;
        fail("expected a value but found " + describe(tok));
    }
    return e;
  }

  Cond cond() {
    Cond c;
    if (peek().kind == Tok::Ident && peek().text == "not") {
      next();
      c.negate = true;
    }
    if (peek().kind != Tok::Dollar) fail("a condition starts with a value such as $name");
    c.lhs = path_expr();
    if (is_punct("==") || is_punct("!=")) {
      c.op = next().text;
      c.rhs = expr();
      if (c.rhs.k != Expr::K::Literal) fail("a value is compared with a literal");
    }
    return c;
  }

  Stmt stmt(int depth) {
    if (depth > kMaxNesting) fail("the template is nested too deeply");
    Stmt s;
    s.line = peek().line;
    const Token& t = peek();
    if (t.kind == Tok::String) {
      s.k = Stmt::K::Text;
      s.text = next().text;
      return s;
    }
    if (t.kind == Tok::Dollar) {
      s.k = Stmt::K::Print;
      s.value = path_expr();
      return s;
    }
    if (t.kind != Tok::Ident) fail("expected an element but found " + describe(t));
    std::string word = next().text;
    if (word == "data" || word == "include" || word == "import") {
      if (peek().kind != Tok::String) fail("expected a file path after \"" + word + "\"");
      s.k = Stmt::K::Data;
      s.name = word;
      s.text = next().text;
      return s;
    }
    if (word == "for") {
      s.k = Stmt::K::For;
      s.name = expect_ident("a loop variable");
      if (expect_ident("\"in\"") != "in") fail("expected \"in\" after the loop variable");
      if (peek().kind != Tok::Dollar) fail("a loop runs over a value such as $items");
      s.value = path_expr();
      s.body = block(depth);
      return s;
    }
    if (word == "if") {
      s.k = Stmt::K::If;
      Cond c = cond();
      s.branches.emplace_back(std::move(c), block(depth));
      while (peek().kind == Tok::Ident && (peek().text == "elif" || peek().text == "else")) {
        if (next().text == "elif") {
          Cond c2 = cond();
          s.branches.emplace_back(std::move(c2), block(depth));
        } else {
          s.otherwise = block(depth);
          break;
        }
      }
      return s;
    }
    if (word == "define") {
      s.k = Stmt::K::Define;
      s.name = expect_ident("a name");
      expect("(");
      s.text = expect_ident("a parameter name");
      expect(")");
      s.body = block(depth);
      return s;
    }
    if (word == "call") {
      s.k = Stmt::K::Call;
      s.name = expect_ident("a name");
      expect("(");
      if (peek().kind != Tok::Dollar) fail("a call passes a value such as $items");
      s.value = path_expr();
      expect(")");
      return s;
    }
    s.k = Stmt::K::Element;
    s.name = word;
    if (is_punct("(")) {
      next();
      while (!is_punct(")")) {
        std::string key;
        if (peek().kind == Tok::Ident && is_punct(":", 1)) {
          key = next().text;
          next();
        }
        s.attrs.emplace_back(key, expr());
        if (!is_punct(",")) break;
        next();
      }
      expect(")");
    }
    if (is_punct("{")) s.body = block(depth);
    return s;
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Elements and their attributes

struct ElementSpec {
  std::set<std::string> attrs;
  std::string positional;  // the attribute an unnamed value stands for
};

const std::map<std::string, ElementSpec>& element_specs() {
  static const std::map<std::string, ElementSpec> specs = [] {
    const std::set<std::string> text_style = {"font", "size", "bold", "weight", "italic",
                                              "underline", "strike", "grey", "color", "lang"};
    auto with = [&](std::set<std::string> extra) {
      extra.insert(text_style.begin(), text_style.end());
      return extra;
    };
    std::map<std::string, ElementSpec> m;
    m["document"] = {with({"title", "paper", "landscape", "margin", "margin-top", "margin-right",
                           "margin-bottom", "margin-left", "leading", "par-space", "align",
                           "hyphenate"}),
                     ""};
    m["header"] = {{"space"}, ""};
    m["footer"] = {{"space"}, ""};
    m["style"] = {with({"leading", "par-space", "align", "hyphenate"}), ""};
    m["par"] = {with({"align", "indent", "first-indent", "leading", "space-before", "space-after",
                      "keep-with-next", "hyphenate"}),
                ""};
    m["space"] = {{"size"}, "size"};
    m["pagebreak"] = {{}, ""};
    m["rule"] = {{"thickness", "grey", "color", "space-before", "space-after"}, ""};
    m["list"] = {{"ordered", "start", "indent", "gap", "space-before", "space-after", "item-space"},
                 ""};
    m["item"] = {{}, ""};
    m["quote"] = {{"indent", "space-before", "space-after"}, ""};
    m["box"] = {{"inset", "radius", "border", "border-grey", "fill", "space-before", "space-after",
                 "width"},
                ""};
    m["grid"] = {{"columns", "gap", "row-gap", "space-before", "space-after"}, ""};
    m["table"] = {{"columns", "inset", "align", "header-rule", "row-rule", "row-rule-grey",
                   "space-before", "space-after"},
                  ""};
    m["header-row"] = {{}, ""};
    m["row"] = {{}, ""};
    m["cell"] = {with({"align", "inset", "radius", "border", "border-grey", "fill", "leading",
                       "par-space", "hyphenate"}),
                 ""};
    m["span"] = {text_style, ""};
    m["b"] = {{}, ""};
    m["i"] = {{}, ""};
    m["u"] = {{}, ""};
    m["s"] = {{}, ""};
    m["field"] = {with({"fill"}), ""};
    m["br"] = {{}, ""};
    m["page"] = {{}, ""};
    m["pages"] = {{}, ""};
    m["today"] = {{}, ""};
    m["image"] = {{"src", "width"}, "src"};
    return m;
  }();
  return specs;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

std::string path_text(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& p : path) {
    if (!out.empty()) out += ".";
    out += p;
  }
  return out;
}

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
  if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  json j = d;
  return j.dump();
}

class Evaluator {
 public:
  Evaluator(std::string_view data_json, std::vector<std::string>& errors)
      : data_json_(data_json), errors_(errors) {}

  Node run(const std::vector<Stmt>& program) {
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
    if (documents != 1 && errors_.empty())
      errors_.push_back(documents == 0 ? "the template has no document element"
                                       : "the template has more than one document element");
    return document;
  }

 private:
  void error(int line, const std::string& text) {
    errors_.push_back("line " + std::to_string(line) + ": " + text);
  }

  const json* resolve(const Expr& e, bool required) {
    const json* cur = nullptr;
    std::size_t i = 0;
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == e.path[0]) {
        cur = it->second;
        i = 1;
        break;
      }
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
    const json* j = resolve(c.lhs, false);
    bool result;
    if (c.op.empty()) {
      result = j && !j->is_null() && !(j->is_boolean() && !j->get<bool>()) &&
               !((j->is_array() || j->is_object()) && j->empty());
    } else {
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
        const json* j = resolve(s.value, true);
        if (!j || j->is_null()) return;
        if (!j->is_array()) {
          error(s.line, "the value \"$" + path_text(s.value.path) + "\" is not a list");
          return;
        }
        for (const json& item : *j) {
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

  static constexpr std::string_view kDataFile = "/data.json";

  std::string_view data_json_;
  std::vector<std::string>& errors_;
  json data_;
  bool data_loaded_ = false;
  std::vector<std::pair<std::string, const json*>> scopes_;
  std::map<std::string, const Stmt*> defines_;
  int depth_ = 0;
};

}  // namespace

CompileOutcome compile(std::string_view template_text, std::string_view data_json) {
  CompileOutcome out;
  Lexer lexer(template_text, out.errors);
  std::vector<Token> tokens = lexer.run();
  if (!out.errors.empty()) return out;
  std::vector<Stmt> program;
  try {
    program = Parser(std::move(tokens)).run();
  } catch (const SyntaxError& e) {
    out.errors.push_back(e.text);
    return out;
  }
  Evaluator ev(data_json, out.errors);
  out.document = ev.run(program);
  return out;
}

}  // namespace pendrel::typeset
