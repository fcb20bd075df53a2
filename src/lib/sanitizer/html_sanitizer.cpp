#include "lib/sanitizer/html_sanitizer.h"

#include <gumbo.h>

#include <map>
#include <memory>
#include <vector>

namespace pendrel::sanitizer {

namespace {

// Attributes whose value the browser reads as an address.
const NameSet& link_attributes() {
  static const NameSet names = {"action", "background", "cite",  "codebase", "data",   "dynsrc", "formaction",
                                "href",   "longdesc",   "lowsrc", "ping",    "poster", "src",    "usemap"};
  return names;
}

bool is_void_element(std::string_view name) {
  static const NameSet names = {"area", "base",  "br",   "col",    "embed", "hr",    "img",
                                "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
  return names.contains(name);
}

// Deeper nesting than this is flattened before the text is parsed (see bound_nesting).
constexpr std::size_t kMaxParseDepth = 512;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The element's lower-case name; for elements the parser does not know, read from the source.
std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data == nullptr ? "" : std::string(piece.data, piece.length));
  for (char& c : name) c = ascii_lower(c);
  return name;
}

// The scheme of an address as a browser reads it (lower case), or none for a relative address.
// Browsers drop leading and trailing control characters and spaces, and tabs and line breaks
// anywhere, before they look for the scheme: "java\tscript:" is a javascript: address.
std::optional<std::string> address_scheme(std::string_view value) {
  std::string cleaned;
  cleaned.reserve(value.size());
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    cleaned.push_back(c);
  }
  std::size_t begin = 0;
  while (begin < cleaned.size() && static_cast<unsigned char>(cleaned[begin]) <= 0x20) ++begin;
  if (begin == cleaned.size() || !is_ascii_alpha(cleaned[begin])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = begin; i < cleaned.size(); ++i) {
    char c = cleaned[i];
    if (c == ':') return scheme;
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme.push_back(ascii_lower(c));
  }
  return std::nullopt;
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
        } else {
          out.push_back(c);
        }
        break;
      default:
        // U+00A0 NO-BREAK SPACE, as the HTML serialisation writes it.
        if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0xA0) {
          out += "&nbsp;";
          ++i;
        } else {
          out.push_back(c);
        }
    }
  }
}

bool is_raw_text_element(std::string_view name) {
  static const NameSet names = {"iframe", "noembed", "noframes", "noscript", "plaintext", "script",
                                "style",  "textarea", "title",   "xmp"};
  return names.contains(name);
}

// Elements whose start tag closes an open one of the same name (<p>a<p>b is two paragraphs).
bool closes_its_own_kind(std::string_view name) {
  static const NameSet names = {"dd", "dt", "li", "option", "p", "td", "th", "tr"};
  return names.contains(name);
}

bool is_tag_name_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == ':'; }

// The end of the tag that starts at `at` ("<" or "</"): one past its ">", quoted attribute
// values skipped; the end of the text when the tag is not closed.
std::size_t tag_end(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// The parser's tree building costs time in proportion to the depth of open elements for every
// tag it reads, so a text of nothing but nested start tags takes time quadratic in its length
// (half a megabyte of "<div>" takes half a minute). A first, linear pass follows the nesting
// the way the parser will, roughly, and drops the tags that would open elements deeper than
// `limit` (with their end tags), keeping all text. Texts within the limit come back unchanged.
std::string_view bound_nesting(std::string_view html, std::size_t limit, std::string& storage) {
  std::vector<std::string> open;
  std::map<std::string, std::size_t, std::less<>> dropped;  // dropped start tags awaiting their end tag
  std::size_t copied = 0;
  bool changed = false;
  auto drop = [&](std::size_t from, std::size_t to) {
    storage.append(html.substr(copied, from - copied));
    copied = to;
    changed = true;
  };
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t name_at = i + (closing ? 2 : 1);
    if (name_at >= html.size() || !is_ascii_alpha(html[name_at])) {
      i = (name_at < html.size() && (html[name_at] == '!' || html[name_at] == '?')) ? tag_end(html, i) : i + 1;
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < html.size() && is_tag_name_char(html[name_end])) ++name_end;
    std::string name(html.substr(name_at, name_end - name_at));
    for (char& c : name) c = ascii_lower(c);
    std::size_t end = tag_end(html, i);
    if (closing) {
      if (auto it = dropped.find(name); it != dropped.end() && it->second > 0) {
        --it->second;
        drop(i, end);
      } else {
        for (std::size_t k = open.size(); k > 0; --k) {
          if (open[k - 1] == name) {
            open.resize(k - 1);
            break;
          }
        }
      }
      i = end;
      continue;
    }
    if (is_raw_text_element(name)) {
      // Its text is not markup: go on after its end tag.
      std::string close = "</" + name;
      std::size_t at = end;
      for (;;) {
        at = html.find("</", at);
        if (at == std::string_view::npos) break;
        std::string_view candidate = html.substr(at, close.size());
        bool same = candidate.size() == close.size();
        for (std::size_t k = 0; same && k < close.size(); ++k) same = ascii_lower(candidate[k]) == close[k];
        if (same) break;
        at += 2;
      }
      i = at == std::string_view::npos ? html.size() : at;
      continue;
    }
    if (!is_void_element(name)) {
      if (closes_its_own_kind(name) && !open.empty() && open.back() == name) open.pop_back();
      if (open.size() >= limit) {
        ++dropped[name];
        drop(i, end);
      } else {
        open.push_back(std::move(name));
      }
    }
    i = end;
  }
  if (!changed) return html;
  storage.append(html.substr(copied));
  return storage;
}

class Writer {
 public:
  Writer(const Profile& profile, std::string& out) : profile_(profile), out_(out) {}

  // Depth-first over the parse tree with an explicit stack: the input decides the depth.
  void write_children(const GumboNode* parent) {
    struct Frame {
      const GumboVector* children;
      unsigned int next;
      std::string close;  // the end tag written when the frame is left ("" for none)
      bool kept;          // the frame's element was written (counts towards max_depth)
    };
    std::vector<Frame> stack;
    std::size_t kept_depth = 0;
    stack.push_back({&parent->v.element.children, 0, {}, false});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next >= top.children->length) {
        out_ += top.close;
        if (top.kept) --kept_depth;
        stack.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          append_escaped(out_, node->v.text.text, false);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& element = node->v.element;
          std::string name = element_name(element);
          if (profile_.clean_content_tags.contains(name)) break;
          bool keep = element.tag_namespace == GUMBO_NAMESPACE_HTML && profile_.tags.contains(name) &&
                      kept_depth < profile_.max_depth;
          Frame frame{&element.children, 0, {}, keep};
          if (keep) {
            write_start_tag(name, element);
            if (!is_void_element(name)) frame.close = "</" + name + ">";
            ++kept_depth;
          }
          stack.push_back(std::move(frame));
          break;
        }
        default:  // comments, the document node
          break;
      }
    }
  }

 private:
  bool attribute_allowed(const std::string& element, std::string_view attribute) const {
    if (profile_.generic_attributes.contains(attribute)) return true;
    auto it = profile_.tag_attributes.find(element);
    return it != profile_.tag_attributes.end() && it->second.contains(attribute);
  }

  void write_start_tag(const std::string& name, const GumboElement& element) {
    out_ += "<" + name;
    const bool add_rel = profile_.link_rel && name == "a";
    for (unsigned int i = 0; i < element.attributes.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      std::string attribute = attr->name;
      for (char& c : attribute) c = ascii_lower(c);
      if (add_rel && attribute == "rel") continue;
      if (!attribute_allowed(name, attribute)) continue;
      std::string value = attr->value;
      if (link_attributes().contains(attribute)) {
        std::optional<std::string> scheme = address_scheme(value);
        if (scheme && !profile_.url_schemes.contains(*scheme)) continue;
      }
      if (profile_.attribute_rule) {
        AttributeVerdict verdict = profile_.attribute_rule(name, attribute, value);
        if (verdict.kind == AttributeVerdict::Kind::Remove) continue;
        if (verdict.kind == AttributeVerdict::Kind::Replace) value = std::move(verdict.value);
      }
      if (attribute == "id" && profile_.id_prefix) value = *profile_.id_prefix + value;
      out_ += " " + attribute + "=\"";
      append_escaped(out_, value, true);
      out_ += "\"";
    }
    if (add_rel) {
      out_ += " rel=\"";
      append_escaped(out_, *profile_.link_rel, true);
      out_ += "\"";
    }
    out_ += ">";
  }

  const Profile& profile_;
  std::string& out_;
};

struct OutputDeleter {
  GumboOptions options;
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&options, output); }
};

}  // namespace

NameSet one_name_set(std::string_view name) { return NameSet{std::string(name)}; }

Profile standard_profile() {
  Profile p;
  p.tags = {"a",       "abbr",   "acronym", "area",   "article", "aside",  "b",          "bdi",    "bdo",
            "blockquote", "br",  "caption", "center", "cite",    "code",   "col",        "colgroup", "data",
            "dd",      "del",    "details", "dfn",    "div",     "dl",     "dt",         "em",     "figcaption",
            "figure",  "footer", "h1",      "h2",     "h3",      "h4",     "h5",         "h6",     "header",
            "hgroup",  "hr",     "i",       "img",    "ins",     "kbd",    "li",         "map",    "mark",
            "nav",     "ol",     "p",       "pre",    "q",       "rp",     "rt",         "rtc",    "ruby",
            "s",       "samp",   "small",   "span",   "strike",  "strong", "sub",        "summary", "sup",
            "table",   "tbody",  "td",      "th",     "thead",   "time",   "tr",         "tt",     "u",
            "ul",      "var",    "wbr"};
  p.clean_content_tags = {"script", "style"};
  p.generic_attributes = {"lang", "title"};
  const NameSet table_cell = {"align", "char", "charoff"};
  p.tag_attributes = {
      {"a", {"href", "hreflang"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ins", {"cite", "datetime"}},
      {"ol", {"start"}},
      {"q", {"cite"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", table_cell},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"tfoot", table_cell},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
      {"thead", table_cell},
      {"tr", table_cell},
  };
  p.url_schemes = {"bitcoin", "ftp", "ftps", "geo", "http", "https", "im", "irc", "ircs",
                   "magnet", "mailto", "mms", "mx", "news", "nntp", "openpgp4fpr", "sip", "sms",
                   "smsto", "ssh", "tel", "url", "webcal", "wtai", "xmpp"};
  p.link_rel = "noopener noreferrer";
  return p;
}

std::string sanitize_html(std::string_view input, const Profile& profile) {
  std::string bounded;
  std::string_view html = bound_nesting(input, kMaxParseDepth, bounded);
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // the errors are not read: do not keep them
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&options, html.data(), html.size()), OutputDeleter{options});
  std::string out;
  if (!output || output->root == nullptr) return out;
  out.reserve(html.size());
  Writer(profile, out).write_children(output->root);
  return out;
}

}  // namespace pendrel::sanitizer
