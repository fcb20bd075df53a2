/*
 * Turns the token list into a tree of statements by recursive descent. The first token of a
 * statement decides its form; stmt then calls path_expr, expr and cond for values and block for
 * bodies, and block calls stmt again for each statement inside. They share one cursor into the
 * tokens. The first fault throws and ends the parse, whereas the lexer collects its faults.
 * Element and attribute names are taken as written, without a check that they exist.
 */
#include "lib/typeset/markup_parser.h"

#include <algorithm>
#include <cmath>

namespace pendrel::typeset {
namespace {

// Limits how deep block and stmt call each other, so that a deeply nested template gives an error
// and does not use up the stack. Top-level statements have depth 0, so depth 200 still passes and
// 201 fails.
constexpr int kMaxNesting = 200;

class Parser {
 public:
  // The list must not be empty and must end with an End token, as tokenize leaves it: the loops
  // stop on End, and size() - 1 would wrap round on an empty list.
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  std::vector<Stmt> run() {
    std::vector<Stmt> out;
    while (peek().kind != Tok::End) out.push_back(stmt(0));
    return out;
  }

 private:
  // Looking past the end gives the last token, so callers can look ahead without a bounds check.
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = std::min(i_ + ahead, t_.size() - 1);
    return t_[i];
  }
  // The cursor stays on the last token, so at the end this returns End again and again.
  Token next() {
    Token t = peek();
    if (i_ < t_.size() - 1) ++i_;
    return t;
  }
  // The kind is compared as well, so a quoted "{" is not taken for a brace.
  bool is_punct(const char* p, std::size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Punct && peek(ahead).text == p;
  }
  // Leaves all the nested calls at once, so parse returns either every statement or none. The line
  // is that of the token at the cursor.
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

  // Takes the depth of the statement that owns the block; those inside are one deeper.
  std::vector<Stmt> block(int depth) {
    expect("{");
    std::vector<Stmt> out;
    while (!is_punct("}")) {
      // Without this test stmt would still fail on End, but with a message that does not mention
      // the open brace.
      if (peek().kind == Tok::End) fail("a \"{\" is never closed");
      out.push_back(stmt(depth + 1));
    }
    next();
    return out;
  }

  // The cursor must be on the "$", which each caller checks first. $order.lines gives the path
  // "order", "lines".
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
      // The test for "]" comes before each item, so [] and a trailing comma, as in [1, 2,], are
      // both accepted. Items may be paths or lists themselves.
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
        // The lexer dropped the "#"; a Value holds the colour with it.
        v.text = "#" + tok.text;
        break;
      case Tok::Number:
        if (tok.text.empty()) {
          v.kind = Value::Kind::Number;
          v.number = tok.number;
        } else {
          v.kind = Value::Kind::Length;
          // A point is 1/72 inch, so 2.54cm becomes 72 and 10mm about 28.35. The em and fr units
          // keep their number, since nothing here says how many points they are.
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
        // Only the bare words have this meaning; a quoted "true" arrives as a String token and
        // stays text.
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

  // Reads one test, optionally after "not", with a path on the left. There is no way to join
  // tests, and $a == $b is refused because the right side must be a literal.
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
    // The three words share one statement kind, and name keeps which was used. No file is opened
    // here.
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
      // The condition is read into a variable first because the order in which call arguments are
      // evaluated is not fixed, and the block must be read after it.
      Cond c = cond();
      s.branches.emplace_back(std::move(c), block(depth));
      // An else ends the chain. With if, elif and else, branches holds two entries in the order
      // written and otherwise holds the last block.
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
      // A definition has exactly one parameter, kept in text, and a call passes exactly one path.
      // Whether the called name is defined is not checked here.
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
        // Needs two tokens, because an unnamed value may be a bare word too. For image("a.png",
        // width: 1in) the pairs are an empty key with "a.png" and "width" with 72 pt.
        if (peek().kind == Tok::Ident && is_punct(":", 1)) {
          key = next().text;
          next();
        }
        // Pairs stay in the order written, and a repeated key is not merged.
        s.attrs.emplace_back(key, expr());
        if (!is_punct(",")) break;
        next();
      }
      expect(")");
    }
    // The block is optional, and an empty one leaves the same empty body as none.
    if (is_punct("{")) s.body = block(depth);
    return s;
  }

  std::vector<Token> t_;
  // Index of the next token to read, from 0 to t_.size() - 1.
  std::size_t i_ = 0;
};

}  // namespace

std::vector<Stmt> parse(std::vector<Token> tokens) { return Parser(std::move(tokens)).run(); }

}  // namespace pendrel::typeset
