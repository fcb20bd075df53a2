/*
 * Cuts template text into tokens in one pass from left to right. The loop in run skips blanks and
 * // comments, then picks the token's kind from the next character, looking one further ahead
 * where that is not enough. The reading helpers share the position and move it past what they
 * took. A fault is noted and reading goes on, so one pass can report several.
 */
#include "lib/typeset/markup_lexer.h"

#include <cctype>
#include <stdexcept>

namespace pendrel::typeset {
namespace {

// Keeps a view of the text and a reference to the error list, so both must outlive it; the tokens
// own copies of their text.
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
      // The cast matters because bytes of UTF-8 text can be negative as plain char, which the
      // cctype functions do not accept.
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        t.kind = Tok::Ident;
        t.text = ident();
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 ((c == '-' || c == '.') && pos_ + 1 < src_.size() &&
                  (std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])) || src_[pos_ + 1] == '.'))) {
        t.kind = Tok::Number;
        std::size_t start = pos_;
        // The sign is taken apart because the loop below accepts digits and dots alone.
        if (c == '-') ++pos_;
        while (pos_ < src_.size() &&
               (std::isdigit(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '.'))
          ++pos_;
        std::string digits(src_.substr(start, pos_ - start));
        try {
          std::size_t used = 0;
          t.number = std::stod(digits, &used);
          // stod stops at the first character it cannot use: of "1.2.3" it reads 3 of 5
          // characters, so the whole piece is refused with one message.
          if (used != digits.size()) throw std::invalid_argument("bad");
        } catch (const std::exception&) {
          error("bad number \"" + digits + "\"");
        }
        // Letters touching the digits are the unit: 12pt is one token, 12 pt is two. Which units
        // exist is checked by the parser.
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
        // The token is kept even when its length is wrong, so the tokens after it still line up.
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
        // Skips the whole UTF-8 character, so a two-byte letter gives one message, not two.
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
  // Judges by the lead byte; a stray continuation byte counts as 1, so the caller moves on in any
  // case.
  static std::size_t utf8_len(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
  }

  void error(const std::string& text) {
    errors_.push_back("line " + std::to_string(line_) + ": " + text);
  }

  // A comment is skipped up to its newline but not past it, so that the next round counts the
  // line.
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

  // Hyphens belong to names, which makes margin-top a single token.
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
      // The newline is left unread for skip_space to count, and the text so far still becomes a
      // token.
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
      // A backslash at the very end goes back to the top of the loop, which reports the
      // unterminated text.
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

}  // namespace

std::vector<Token> tokenize(std::string_view src, std::vector<std::string>& errors) {
  return Lexer(src, errors).run();
}

}  // namespace pendrel::typeset
