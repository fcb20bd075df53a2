// The system's reasons for a failed call (strerror) in Spanish for one scope, as in the window of
// a lawyer whose system speaks Spanish (GTK sets the locale from the environment): a text of the
// program must carry them in English all the same, never in two languages at once.
#pragma once

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace pendrel::testing {

class SpanishReasons {
 public:
  SpanishReasons() {
    if (const char* language = std::getenv("LANGUAGE")) language_ = language;
    ::setenv("LANGUAGE", "es", 1);
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
  ~SpanishReasons() {
    if (language_) {
      ::setenv("LANGUAGE", language_->c_str(), 1);
    } else {
      ::unsetenv("LANGUAGE");
    }
    std::setlocale(LC_MESSAGES, locale_.c_str());
  }
  SpanishReasons(const SpanishReasons&) = delete;
  SpanishReasons& operator=(const SpanishReasons&) = delete;

  // Whether the system's Spanish reasons are installed here: without them nothing is shown.
  bool spoken() const { return std::string(std::strerror(ENOENT)) != "No such file or directory"; }

 private:
  std::string locale_ = std::setlocale(LC_MESSAGES, nullptr);
  std::optional<std::string> language_;
};

}  // namespace pendrel::testing
