/*
 * Reads node attributes as typed values and builds a node's text style from them. The readers look
 * values up through attr and take their fallback when there is none. A value of the wrong kind
 * adds a message and still yields something usable, so layout goes on and one run can collect
 * several messages, which the engine's typeset returns instead of a PDF. styled lays a node's
 * attributes over a copy of the surrounding style, so siblings do not affect each other.
 */
#include "lib/typeset/layouter.h"

#include <algorithm>

namespace pendrel::typeset {

void Layouter::error(const Node& n, const std::string& text) {
  errors_.push_back("line " + std::to_string(n.line) + ": " + text);
}

// An explicit Null counts as missing, so callers use their fallback for it. The pointer leads into
// the node's own map and holds only while that entry stays.
const Value* Layouter::attr(const Node& n, const char* key) {
  auto f = n.attrs.find(key);
  if (f == n.attrs.end() || f->second.kind == Value::Kind::Null) return nullptr;
  return &f->second;
}

// Em scales with st.size, so 1.5em at size 12 gives 18, while a bare number is taken as an
// absolute length. Fr is refused, as there is no room here to take a fraction of. A refused value
// yields 0, not the caller's fallback.
double Layouter::length_of(const Node& n, const Value& v, const Style& st, const char* key) {
  if (v.kind == Value::Kind::Number) return v.number;
  if (v.kind == Value::Kind::Length && v.unit != Value::Unit::Fr)
    return v.unit == Value::Unit::Em ? v.number * st.size : v.number;
  error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a length");
  return 0;
}

double Layouter::length(const Node& n, const char* key, const Style& st, double fallback) {
  const Value* v = attr(n, key);
  return v ? length_of(n, *v, st, key) : fallback;
}

bool Layouter::flag(const Node& n, const char* key, bool fallback) {
  const Value* v = attr(n, key);
  if (!v) return fallback;
  if (v->kind != Value::Kind::Bool) {
    error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be true or false");
    return fallback;
  }
  return v->flag;
}

double Layouter::number(const Node& n, const char* key, double fallback) {
  const Value* v = attr(n, key);
  if (!v) return fallback;
  if (v->kind != Value::Kind::Number) {
    error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a number");
    return fallback;
  }
  return v->number;
}

std::string Layouter::text(const Node& n, const char* key, const std::string& fallback) {
  const Value* v = attr(n, key);
  if (!v) return fallback;
  if (v->kind != Value::Kind::Text) {
    error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a text");
    return fallback;
  }
  return v->text;
}

// Four sides (top, right, bottom, left) from one length, [vertical-and-horizontal]... CSS-like:
// [all], [vertical, horizontal] or [top, right, bottom, left].
std::array<double, 4> Layouter::sides(const Node& n, const char* key, const Style& st, double fallback) {
  const Value* v = attr(n, key);
  if (!v) return {fallback, fallback, fallback, fallback};
  if (v->kind != Value::Kind::List) {
    double a = length_of(n, *v, st, key);
    return {a, a, a, a};
  }
  std::vector<double> l;
  for (const Value& item : v->items) l.push_back(length_of(n, item, st, key));
  if (l.size() == 1) return {l[0], l[0], l[0], l[0]};
  if (l.size() == 2) return {l[0], l[1], l[0], l[1]};
  if (l.size() == 4) return {l[0], l[1], l[2], l[3]};
  // An empty list ends here too, as does one of three lengths.
  error(n, std::string("\"") + key + "\" takes one, two or four lengths");
  return {fallback, fallback, fallback, fallback};
}

Style Layouter::styled(const Node& n, Style st) {
  if (attr(n, "font")) st.family = text(n, "font", st.family);
  // Em is relative to the surrounding size here: 2em inside 11 gives 22. This must come before
  // leading and par-space, which divide by the new size.
  if (attr(n, "size")) st.size = length(n, "size", st, st.size);
  // Marks only add: false leaves what the surrounding text has (a heading's runs stay bold).
  if (flag(n, "bold", false)) st.weight = std::max(st.weight, 700);
  // Applied after bold, so an explicit weight wins: bold with weight 300 gives 300.
  if (attr(n, "weight")) st.weight = static_cast<int>(number(n, "weight", st.weight));
  if (flag(n, "italic", false)) st.italic = true;
  if (flag(n, "underline", false)) st.underline = true;
  if (flag(n, "strike", false)) st.strike = true;
  if (attr(n, "grey")) st.color = grey_rgb(number(n, "grey", 0));
  if (const Value* c = attr(n, "color")) {
    auto rgb = c->kind == Value::Kind::Color ? parse_color(c->text) : std::nullopt;
    if (rgb) st.color = *rgb;
    else error(n, "\"color\" must be a colour such as #5a5a5a");
  }
  if (attr(n, "lang")) st.lang = text(n, "lang", st.lang);
  // Leading is kept in em. An em value goes in as written, and other lengths are divided by the
  // size: 6 at size 12 becomes 0.5.
  if (const Value* l = attr(n, "leading")) {
    if (l->kind == Value::Kind::Length && l->unit == Value::Unit::Em) st.leading = l->number;
    else st.leading = length_of(n, *l, st, "leading") / st.size;
  }
  if (const Value* p = attr(n, "par-space")) {
    if (p->kind == Value::Kind::Length && p->unit == Value::Unit::Em) st.par_space = p->number;
    else st.par_space = length_of(n, *p, st, "par-space") / st.size;
  }
  if (attr(n, "align")) st.align = align_of(n, st.align);
  if (attr(n, "hyphenate")) st.hyphenate = flag(n, "hyphenate", st.hyphenate);
  return st;
}

std::string Layouter::align_of(const Node& n, const std::string& fallback) {
  const Value* v = attr(n, "align");
  if (!v) return fallback;
  if (v->kind != Value::Kind::Text) {
    error(n, "\"align\" must be left, center, right or justify");
    return fallback;
  }
  // Data may carry any text: what is not a known alignment is left.
  if (v->text == "center" || v->text == "right" || v->text == "justify") return v->text;
  return "left";
}

}  // namespace pendrel::typeset
