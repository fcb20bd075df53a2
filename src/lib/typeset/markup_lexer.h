// The layout markup's tokens: a template's text cut into names, texts, numbers (with their
// unit), colours, "$" and punctuation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pendrel::typeset {

enum class Tok { Ident, String, Number, Color, Dollar, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, string content, unit of a number, colour, punctuation
  double number = 0;
  int line = 0;
};

// The tokens of `src`, ending with one of kind End. Each fault is added to `errors` as
// "line N: ..." and the text after it read on.
std::vector<Token> tokenize(std::string_view src, std::vector<std::string>& errors);

}  // namespace pendrel::typeset
