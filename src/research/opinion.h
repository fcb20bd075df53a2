// The text of one court opinion as the service answers it: the best of its text versions,
// cleaned for the page, and a small cache of the last opinions fetched.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace pendrel::research {

struct OpinionText {
  std::string id;
  std::string kind;
  std::optional<std::string> author;
  std::string html;
  std::optional<std::string> pdf_path;
  bool operator==(const OpinionText&) const = default;
};

// The service spells an opinion's kind "lead-opinion" in search rows and "020lead" from the
// opinions endpoint; the program keeps the second form for both. Unknown kinds stay as given.
std::string canonical_opinion_kind(std::string_view kind);

// The opinion of the service's answer: the first HTML member longer than 20 bytes cleaned
// with the opinion profile, else the plain text escaped into <pre class="op-plain">, else "".
OpinionText opinion_text_from_answer(std::string id, const nlohmann::json& answer);
// "&", "<", ">" and the double quote escaped, in a <pre class="op-plain"> block.
std::string plain_text_block(std::string_view text);

// {id, kind, author, html, pdf_path}.
nlohmann::ordered_json opinion_text_json(const OpinionText& text);

// The last 40 opinions fetched, oldest first.
class OpinionCache {
 public:
  static constexpr std::size_t kCapacity = 40;
  std::optional<OpinionText> find(std::string_view id) const;
  void insert(const OpinionText& text);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, OpinionText>> entries_;
};

}  // namespace pendrel::research
