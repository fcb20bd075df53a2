/*
 * Builds the stand-alone page of a saved item by appending to one string: head, title, meta line,
 * quotes, opinions, filings. Plain stored text goes through `escape_html` on its way in, while
 * opinion texts go through `clean_stored_opinion_html` and keep their markup. The stored content
 * is JSON whose shape is not relied on: each member is looked up with its type checked, and what
 * does not fit is left out or written as empty. The only lasting state is the table of Spanish
 * court names, loaded at its first use.
 */
#include "core/research/html_page.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/assets/assets.h"
#include "core/research/opinion_html.h"
#include "core/util/text.h"

namespace pendrel::research {

namespace {

constexpr std::string_view kStyle =
    "body{font-family:Georgia,serif;max-width:46rem;margin:2rem auto;padding:0 1rem;line-height:1.5}"
    "blockquote{border-left:3px solid #94a3b8;margin:0;padding-left:1rem;color:#334155}"
    ".meta{color:#475569;font-family:sans-serif;font-size:.9rem}";

// Nothing may run or be fetched: the page is read offline, from a file the user opens.
constexpr std::string_view kPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "img-src data:; base-uri 'none'; form-action 'none'\">";

// Null when `object` is no object, the key is absent or its value is not a string. The pointer
// goes into `object` itself, so it is good only while that JSON lives unchanged.
const std::string* string_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A missing member and one of another type both give an empty string, so a filing with a null
// number still gets its line.
std::string escaped_member(const nlohmann::json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text ? escape_html(*text) : std::string();
}

}  // namespace

// The kind is reduced to a bare lower-case word and looked up: "020lead" and "lead-opinion" both
// become "lead". `position` counts from 0 and is shown from 1, so position 2 without a kind reads
// "Opinion 3".
std::string opinion_kind_label(std::string_view kind, bool english, std::size_t position) {
  if (kind.empty()) return (english ? "Opinion " : "Opini\u00f3n ") + std::to_string(position + 1);
  // The service writes a kind as "020lead" or as "lead-opinion": the order number, the
  // "-opinion" ending and the hyphens go.
  while (!kind.empty() && kind.front() >= '0' && kind.front() <= '9') kind.remove_prefix(1);
  constexpr std::string_view kEnding = "-opinion";
  // The ending goes before the hyphens do, since it is matched with its own hyphen.
  if (kind.ends_with(kEnding)) kind.remove_suffix(kEnding.size());
  std::string word;
  for (char c : kind) {
    // `std::tolower` is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes; hence the cast to unsigned char.
    if (c != '-') word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (word == "unamimous") word = "unanimous";  // the service's own code of a unanimous opinion
  struct Label {
    std::string_view kind;
    std::string_view english;
    std::string_view spanish;
  };
  // The keys are compared with the reduced word, so a new one must be lower case, without hyphens
  // or a leading number: "concurrenceinpart".
  static constexpr std::array<Label, 13> kLabels{{
      {"combined", "Opinion", "Opini\u00f3n"},
      {"unanimous", "Unanimous", "Un\u00e1nime"},
      {"lead", "Opinion of the Court", "Opini\u00f3n del Tribunal"},
      {"plurality", "Plurality", "Pluralidad"},
      {"concurrence", "Concurrence", "Concurrente"},
      {"concurrenceinpart", "Concurrence in part", "Concurrente en parte"},
      {"dissent", "Dissent", "Disidente"},
      {"addendum", "Addendum", "Anejo"},
      {"remittitur", "Remittitur", "Mandato"},
      {"rehearing", "Rehearing", "Reconsideraci\u00f3n"},
      {"onthemerits", "On the merits", "En los m\u00e9ritos"},
      {"onmotiontostrike", "On motion to strike", "Moci\u00f3n para eliminar"},
      {"trialcourt", "Trial court", "Tribunal de instancia"},
  }};
  for (const Label& label : kLabels) {
    if (label.kind == word) return std::string(english ? label.english : label.spanish);
  }
  // Also reached by a kind made of digits alone, whose word is empty.
  return english ? "Opinion" : "Opini\u00f3n";
}

// The courts the interface names in Spanish (the service's list names every court in English);
// the interface reads the same embedded table.
std::optional<std::string_view> spanish_court_name(std::string_view court_id) {
  // Built once, at the first call, and kept until the program ends, so the views returned below
  // stay valid. The transparent `std::less<>` lets `find` take a string_view without making a
  // string.
  static const std::map<std::string, std::string, std::less<>> names = [] {
    try {
      auto bytes = assets::find("assets/court_names_es.json");
      if (!bytes) throw std::runtime_error("not embedded");
      return nlohmann::json::parse(*bytes).get<std::map<std::string, std::string, std::less<>>>();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bundled court_names_es.json: %s\n", e.what());
      // A table that is absent or malformed ends the program; callers never see it as "no Spanish
      // name".
      std::abort();
    }
  }();
  auto it = names.find(court_id);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Each character of the input is replaced once, so the "&" of a new entity is not escaped again,
// but text that already holds "&amp;" becomes "&amp;amp;". The apostrophe stays, so an attribute
// value made with this must stand in double quotes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string research_item_html(const ResearchItemDetail& detail, bool english, std::string_view site) {
  const ResearchItem& item = detail.item;
  const std::string title = escape_html(item.title);
  std::string out;
  out += "<!doctype html><html><head><meta charset=\"utf-8\">";
  out += kPolicy;
  out += "<title>" + title + "</title><style>";
  out += kStyle;
  out += "</style></head><body><h1>" + title + "</h1><p class=\"meta\">";

  // A Spanish page names the court in Spanish where a Spanish name is known.
  std::optional<std::string> court = item.court;
  // Only a court that is present and not empty is translated; an id alone does not put a court on
  // the page.
  if (!english && court && !court->empty() && item.court_id) {
    if (auto spanish = spanish_court_name(*item.court_id)) court = std::string(*spanish);
  }
  // Points at the local `court`, which may hold the Spanish name by now, not at `item.court`.
  const std::array<const std::optional<std::string>*, 4> parts{&item.citation, &court, &item.date_filed,
                                                              &item.docket_number};
  bool first = true;
  for (const auto* part : parts) {
    // Only an absent part is skipped. An empty one still counts as the first, so an empty court
    // before a date gives " · 2010-01-21".
    if (!*part) continue;
    if (!first) out += " \u00b7 ";
    out += escape_html(**part);
    first = false;
  }
  // Checked again here because the stored path becomes a link: "javascript:alert(1)" or "//host/x"
  // must not reach the href.
  if (item.url && is_valid_site_path(*item.url)) {
    const std::string address = escape_html(std::string(site) + *item.url);
    out += "<br><a href=\"" + address + "\">" + address + "</a>";
  }
  out += "</p>";

  if (!detail.quotes.empty()) {
    out += "<h2>";
    out += english ? "Quotes and notes" : "Citas y notas";
    out += "</h2>";
    for (const ResearchQuote& quote : detail.quotes) {
      out += "<blockquote>" + escape_html(quote.quote) + "</blockquote>";
      if (util::trim_white_space(quote.note).empty()) continue;
      out += "<p>";
      // The note is escaped before its line breaks are turned into tags; the other way round, the
      // "<br>" itself would be escaped.
      for (char c : escape_html(quote.note)) {
        if (c == '\n') {
          out += "<br>";
        } else {
          out.push_back(c);
        }
      }
      out += "</p>";
    }
  }

  const nlohmann::json& content = detail.content;
  // Content that could not be parsed is null and adds nothing, so the page then ends after the
  // quotes.
  if (content.is_object()) {
    auto opinions = content.find("opinions");
    if (opinions != content.end() && opinions->is_array()) {
      // An opinion listed twice, or a text the service answered for two opinions alike, is
      // shown once.
      std::set<std::string> ids;
      // Holds the texts after cleaning, so two that differ only in removed markup count as the
      // same.
      std::set<std::string> texts;
      for (std::size_t position = 0; position < opinions->size(); ++position) {
        const nlohmann::json& opinion = (*opinions)[position];
        if (!opinion.is_object()) continue;
        const std::string* id = string_member(opinion, "id");
        // The first opinion with an id wins, even if a later one has another text. Opinions
        // without a string id pass this check and are compared by text alone.
        if (id != nullptr && !ids.insert(*id).second) continue;
        const std::string* html = string_member(opinion, "html");
        std::string text = html ? clean_stored_opinion_html(*html) : std::string();
        // Empty texts are not compared, so several opinions without a text each keep their
        // heading.
        if (!text.empty() && !texts.insert(text).second) continue;
        const std::string* kind = string_member(opinion, "kind");
        // `position` is the index in the stored array, so skipped elements are counted too.
        out += "<hr><h2>" + escape_html(opinion_kind_label(kind ? *kind : std::string_view(), english, position));
        if (const std::string* author = string_member(opinion, "author"); author && !util::trim_white_space(*author).empty()) {
          out += " \u2014 " + escape_html(*author);
        }
        // `text` is written unescaped because it is markup that has been through the cleaner
        // above.
        out += "</h2>" + text;
      }
    }
    const nlohmann::json* documents = nullptr;
    if (auto hit = content.find("hit"); hit != content.end() && hit->is_object()) {
      if (auto found = hit->find("documents"); found != hit->end() && found->is_array()) documents = &*found;
    }
    if (documents != nullptr) {
      out += "<h2>";
      out += english ? "Filings" : "Escritos";
      out += "</h2><ul>";
      // An element that is no object still makes a line, with its three values empty.
      for (const nlohmann::json& document : *documents) {
        out += "<li>" + escaped_member(document, "entry_date") + " #" + escaped_member(document, "document_number") +
               " \u2014 " + escaped_member(document, "description") + "</li>";
      }
      out += "</ul>";
    }
  }
  out += "</body></html>";
  return out;
}

}  // namespace pendrel::research
