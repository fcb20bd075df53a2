// The layout markup's syntax tree and its parser: statements (elements, texts, printed values,
// loops, conditions, definitions and calls) with their expressions, before evaluation.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/typeset/markup.h"
#include "lib/typeset/markup_lexer.h"

namespace pendrel::typeset {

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

// The statements of a template's tokens (from tokenize, without errors). Throws SyntaxError,
// "line N: ...", at the first fault.
std::vector<Stmt> parse(std::vector<Token> tokens);

}  // namespace pendrel::typeset
