#include "lib/typeset/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <deque>
#include <functional>
#include <map>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>

#include <cairo-pdf.h>
#include <hyphen.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include "lib/typeset/columns.h"
#include "lib/typeset/fonts.h"
#include "lib/typeset/hyphenate.h"
#include "lib/typeset/markup.h"

namespace pendrel::typeset {
namespace {

// ---------------------------------------------------------------------------------------------
// Styles

struct Rgb {
  double r = 0, g = 0, b = 0;
};

Rgb grey_rgb(double level) {
  double v = std::clamp(level, 0.0, 255.0) / 255.0;
  return {v, v, v};
}

std::optional<Rgb> parse_color(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  unsigned long v = std::stoul(hex.substr(1), nullptr, 16);
  return Rgb{((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

struct Style {
  std::string family = "Libertinus Serif";
  double size = 11;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  Rgb color;
  std::string lang = "es";
  double leading = 0.65;    // em: gap between lines
  double par_space = 1.2;   // em: gap after a paragraph
  std::string align = "left";
  bool hyphenate = true;
};

struct PageCtx {
  int page = 0;
  int pages = 0;
};

// ---------------------------------------------------------------------------------------------
// The display list

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using LayoutRef = std::shared_ptr<PangoLayout>;

// The layouts alive and the most alive at once since the render began (renders take turns).
int g_live_layouts = 0;
int g_peak_layouts = 0;

LayoutRef make_layout(PangoContext* ctx) {
  g_peak_layouts = std::max(g_peak_layouts, ++g_live_layouts);
  return LayoutRef(pango_layout_new(ctx), [](PangoLayout* l) {
    --g_live_layouts;
    g_object_unref(l);
  });
}

struct Op {
  enum class K { Line, Rect, Seg } k = K::Line;
  LayoutRef layout;
  // Line: one line of `layout`, which the op keeps alive (a layout owns its lines and is never
  // changed once its lines are taken). Held directly: finding a line by its number walks the
  // layout's list of lines.
  PangoLayoutLine* line = nullptr;
  double x = 0, y = 0, w = 0, h = 0;  // Line: x, y = baseline; Rect: box; Seg: x,y -> w,h (end)
  double radius = 0, stroke = 0;
  std::optional<Rgb> fill;
  Rgb stroke_color;
};

struct Item {
  double h = 0;
  double space = 0;            // gap above, dropped at the top of a page
  double first_baseline = -1;  // baseline of the first text line in the item, if any
  std::vector<Op> ops;         // y relative to the item's top
  bool keep_next = false;
  bool pagebreak = false;
  std::shared_ptr<Item> repeat;  // table rows: the header row to repeat on a new page
  bool is_header = false;
};

struct Label {
  LayoutRef layout;
  double right = 0;  // x where the label ends
};

class Flow {
 public:
  void weak(double s) { weak_ = std::max(weak_, s); }
  void strong(double s) { strong_ += s; }
  void push(Item item) {
    item.space = (started_ ? weak_ : 0) + strong_;
    started_ = true;
    weak_ = 0;
    strong_ = 0;
    if (label && item.first_baseline >= 0) attach_label(item);
    if (sink) sink(std::move(item));
    else items.push_back(std::move(item));
  }
  void attach_label(Item& item) {
    Op op;
    op.k = Op::K::Line;
    op.layout = label->layout;
    op.line = pango_layout_get_line_readonly(label->layout.get(), 0);
    PangoRectangle logical;
    pango_layout_get_extents(label->layout.get(), nullptr, &logical);
    op.x = label->right - logical.width / double(PANGO_SCALE);
    op.y = item.first_baseline;
    item.ops.push_back(op);
    label.reset();
  }
  double height() const {
    double h = 0;
    for (std::size_t i = 0; i < items.size(); ++i) h += (i ? items[i].space : 0) + items[i].h;
    return h;
  }

  std::vector<Item> items;
  std::optional<Label> label;
  // When set, items go there as they come instead of into `items` (the document's body goes
  // to its pages).
  std::function<void(Item&&)> sink;

 private:
  bool started_ = false;
  double weak_ = 0;
  double strong_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Layout

class Layouter {
 public:
  Layouter(Shared& shared, std::vector<std::string>& errors) : sh_(shared), errors_(errors) {}

  // Attribute readers -------------------------------------------------------------------------

  void error(const Node& n, const std::string& text) {
    errors_.push_back("line " + std::to_string(n.line) + ": " + text);
  }

  const Value* attr(const Node& n, const char* key) {
    auto f = n.attrs.find(key);
    if (f == n.attrs.end() || f->second.kind == Value::Kind::Null) return nullptr;
    return &f->second;
  }

  double length_of(const Node& n, const Value& v, const Style& st, const char* key) {
    if (v.kind == Value::Kind::Number) return v.number;
    if (v.kind == Value::Kind::Length && v.unit != Value::Unit::Fr)
      return v.unit == Value::Unit::Em ? v.number * st.size : v.number;
    error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a length");
    return 0;
  }

  double length(const Node& n, const char* key, const Style& st, double fallback) {
    const Value* v = attr(n, key);
    return v ? length_of(n, *v, st, key) : fallback;
  }

  bool flag(const Node& n, const char* key, bool fallback) {
    const Value* v = attr(n, key);
    if (!v) return fallback;
    if (v->kind != Value::Kind::Bool) {
      error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be true or false");
      return fallback;
    }
    return v->flag;
  }

  double number(const Node& n, const char* key, double fallback) {
    const Value* v = attr(n, key);
    if (!v) return fallback;
    if (v->kind != Value::Kind::Number) {
      error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a number");
      return fallback;
    }
    return v->number;
  }

  std::string text(const Node& n, const char* key, const std::string& fallback) {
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
  std::array<double, 4> sides(const Node& n, const char* key, const Style& st, double fallback) {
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
    error(n, std::string("\"") + key + "\" takes one, two or four lengths");
    return {fallback, fallback, fallback, fallback};
  }

  Style styled(const Node& n, Style st) {
    if (attr(n, "font")) st.family = text(n, "font", st.family);
    if (attr(n, "size")) st.size = length(n, "size", st, st.size);
    // Marks only add: false leaves what the surrounding text has (a heading's runs stay bold).
    if (flag(n, "bold", false)) st.weight = std::max(st.weight, 700);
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

  std::string align_of(const Node& n, const std::string& fallback) {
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

  // Inline text ---------------------------------------------------------------------------------

  struct Run {
    std::string text;
    Style st;
    bool field = false;
    Rgb field_fill;
  };

  static bool is_inline(const std::string& k) {
    return k == "#text" || k == "span" || k == "b" || k == "i" || k == "u" || k == "s" ||
           k == "field" || k == "br" || k == "page" || k == "pages" || k == "today";
  }

  void collect_runs(const Node& n, const Style& st, std::vector<Run>& runs, bool in_field,
                    Rgb field_fill) {
    auto add = [&](std::string t, const Style& s) {
      runs.push_back(Run{std::move(t), s, in_field, field_fill});
    };
    if (n.kind == "#text") {
      add(n.text, st);
    } else if (n.kind == "br") {
      add("\n", st);
    } else if (n.kind == "page" || n.kind == "pages") {
      if (!page_) {
        error(n, "\"" + n.kind + "\" belongs in the header or the footer");
        return;
      }
      add(std::to_string(n.kind == "page" ? page_->page : page_->pages), st);
    } else if (n.kind == "today") {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char buf[16];
      std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
      add(buf, st);
    } else if (n.kind == "span" || n.kind == "b" || n.kind == "i" || n.kind == "u" ||
               n.kind == "s" || n.kind == "field") {
      Style s = styled(n, st);
      if (n.kind == "b") s.weight = 700;
      if (n.kind == "i") s.italic = true;
      if (n.kind == "u") s.underline = true;
      if (n.kind == "s") s.strike = true;
      bool field = in_field;
      Rgb fill = field_fill;
      if (n.kind == "field") {
        field = true;
        fill = Rgb{1.0, 0xf1 / 255.0, 0xa8 / 255.0};
        if (const Value* c = attr(n, "fill")) {
          auto rgb = c->kind == Value::Kind::Color ? parse_color(c->text) : std::nullopt;
          if (rgb) fill = *rgb;
          else error(n, "\"fill\" must be a colour such as #fff1a8");
        }
      }
      for (const Node& k : n.kids) {
        if (!is_inline(k.kind)) {
          error(k, "\"" + k.kind + "\" cannot stand inside a line of text");
          continue;
        }
        collect_runs(k, s, runs, field, fill);
      }
    }
  }

  HyphenDict* dictionary(const Style& st) const {
    if (!st.hyphenate) return nullptr;
    return st.lang.rfind("en", 0) == 0 ? sh_.hyphen_en : sh_.hyphen_es;
  }

  // A long word with its soft hyphens, from the render's own memory of the words it has met
  // (a document repeats its words: names, terms, the same clauses).
  const std::string& hyphenated_word(HyphenDict* dict, std::string_view word) {
    std::string key(word);
    key += dict == sh_.hyphen_en ? '\1' : '\2';
    auto [it, fresh] = hyphenated_words_.try_emplace(std::move(key));
    if (fresh) it->second = hyphenate_word(dict, word);
    return it->second;
  }

  // The soft hyphens of a paragraph's layout. Only the long words that can end a line get
  // them (`chosen`, keyed by where the word starts in the runs' text without soft hyphens, and
  // kept with their hyphenated form from one layout of the paragraph to the next); `shy` gets
  // where each soft hyphen went in the layout's text.
  struct Hyphens {
    std::map<std::size_t, std::string> chosen;
    std::vector<std::size_t> shy;
  };

  // Appends a run's text, with the soft hyphens of its chosen words.
  void append_run_text(const Run& r, std::size_t base, Hyphens* hy, std::string& text) {
    HyphenDict* dict = r.field ? nullptr : dictionary(r.st);
    if (!hy || !dict || hy->chosen.empty()) {
      text += r.text;
      return;
    }
    std::size_t from = 0;
    for (auto it = hy->chosen.lower_bound(base); it != hy->chosen.end() && it->first < base + r.text.size(); ++it) {
      std::size_t at = it->first - base;
      std::vector<LongWord> words;
      find_long_words(std::string_view(r.text).substr(at), at, words);
      if (words.empty() || words[0].start != at) continue;
      if (it->second.empty()) it->second = hyphenated_word(dict, std::string_view(r.text).substr(at, words[0].end - at));
      text.append(r.text, from, at - from);
      for (std::size_t i = 0; i < it->second.size(); ++i)
        if (it->second.compare(i, 2, "\u00ad") == 0) hy->shy.push_back(text.size() + i);
      text += it->second;
      from = words[0].end;
    }
    text.append(r.text, from, std::string::npos);
  }

  static void add_attr(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t end) {
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, a);
  }

  // A Pango layout of inline runs, with the soft hyphens of `hy` when given. width < 0: no
  // wrapping (natural width).
  LayoutRef build_layout(const std::vector<Run>& runs, const Style& par, double width,
                         const std::string& align, double first_indent, Hyphens* hy = nullptr) {
    LayoutRef layout = make_layout(sh_.context);
    std::string text;
    if (hy) hy->shy.clear();
    PangoAttrList* attrs = pango_attr_list_new();
    std::size_t plain_at = 0;  // where the run starts in the text without soft hyphens
    for (const Run& r : runs) {
      std::size_t start = text.size();
      // A field box is one unbreakable unit: no line break, no hyphen inside it.
      append_run_text(r, plain_at, hy, text);
      plain_at += r.text.size();
      std::size_t end = text.size();
      if (end == start) continue;
      // What the layout's own font and the black lines are drawn in need no attribute.
      if (r.st.family != par.family || r.st.size != par.size || r.st.weight != 400 || r.st.italic) {
        PangoFontDescription* fd = pango_font_description_new();
        pango_font_description_set_family(fd, r.st.family.c_str());
        pango_font_description_set_absolute_size(fd, r.st.size * PANGO_SCALE);
        pango_font_description_set_weight(fd, static_cast<PangoWeight>(r.st.weight));
        pango_font_description_set_style(fd, r.st.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        add_attr(attrs, pango_attr_font_desc_new(fd), start, end);
        pango_font_description_free(fd);
      }
      auto c16 = [](double v) { return static_cast<guint16>(std::lround(v * 65535)); };
      if (r.st.color.r != 0 || r.st.color.g != 0 || r.st.color.b != 0)
        add_attr(attrs, pango_attr_foreground_new(c16(r.st.color.r), c16(r.st.color.g), c16(r.st.color.b)),
                 start, end);
      if (r.st.underline) add_attr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
      if (r.st.strike) add_attr(attrs, pango_attr_strikethrough_new(TRUE), start, end);
      add_attr(attrs, pango_attr_language_new(pango_language_from_string(r.st.lang.c_str())), start, end);
      if (r.field) {
        add_attr(attrs, pango_attr_allow_breaks_new(FALSE), start, end);
        add_attr(attrs, pango_attr_insert_hyphens_new(FALSE), start, end);
        add_attr(attrs,
                 pango_attr_background_new(c16(r.field_fill.r), c16(r.field_fill.g), c16(r.field_fill.b)),
                 start, end);
      }
    }
    PangoFontDescription* base = pango_font_description_new();
    pango_font_description_set_family(base, par.family.c_str());
    pango_font_description_set_absolute_size(base, par.size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), base);
    pango_font_description_free(base);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);
    if (width >= 0) {
      pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
      if (align == "justify") pango_layout_set_justify(layout.get(), TRUE);
      pango_layout_set_alignment(layout.get(), align == "center"  ? PANGO_ALIGN_CENTER
                                               : align == "right" ? PANGO_ALIGN_RIGHT
                                                                  : PANGO_ALIGN_LEFT);
      pango_layout_set_indent(layout.get(), static_cast<int>(first_indent * PANGO_SCALE));
    }
    return layout;
  }

  // The runs of a paragraph cut into pieces of at most kSeparatorsPerPiece line separators (a
  // line break, a carriage return with or without its line feed, U+2029); the separator at a
  // cut is dropped. Pango sets the text between two separators alone, exactly as a layout of
  // that text alone, but finds where it starts by walking the layout's text and attributes
  // from the beginning: one layout of N hard-broken lines costs N². Pieces keep that cost to
  // N times a constant, and a layout per piece, rather than per line, keeps memory low. An
  // empty last piece is an empty line in the style of the separator before it.
  static constexpr int kSeparatorsPerPiece = 64;
  struct Piece {
    std::vector<Run> runs;
    const Style* empty_style = nullptr;
  };
  static std::vector<Piece> split_at_line_separators(const std::vector<Run>& runs) {
    std::vector<Piece> pieces(1);
    const Style* separator_style = nullptr;
    int separators = 0;     // in the current piece
    bool after_cr = false;  // the last character was a carriage return
    bool cut_at_cr = false;  // ... and the pieces were cut there
    for (const Run& r : runs) {
      const std::string& t = r.text;
      std::size_t from = 0;
      auto keep = [&](std::size_t to) {
        if (to > from) pieces.back().runs.push_back(Run{t.substr(from, to - from), r.st, r.field, r.field_fill});
      };
      for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '\n' && after_cr) {  // the line feed of a carriage return belongs to its separator
          if (cut_at_cr) from = i + 1;
          after_cr = cut_at_cr = false;
          ++i;
          continue;
        }
        const std::size_t len = c == '\n' || c == '\r' ? 1 : t.compare(i, 3, "\u2029") == 0 ? 3 : 0;
        after_cr = c == '\r';
        cut_at_cr = false;
        if (len == 0 || ++separators <= kSeparatorsPerPiece) {
          i += std::max<std::size_t>(len, 1);
          continue;
        }
        keep(i);
        separator_style = &r.st;
        separators = 0;
        pieces.emplace_back();
        cut_at_cr = after_cr;
        i += len;
        from = i;
      }
      keep(t.size());
    }
    if (pieces.back().runs.empty()) pieces.back().empty_style = separator_style;
    return pieces;
  }

  // A layout of one piece of a paragraph (split_at_line_separators).
  LayoutRef piece_layout(const Piece& piece, const Style& par, double width, const std::string& align,
                         double first_indent, Hyphens* hy = nullptr) {
    return build_layout(piece.runs, piece.runs.empty() && piece.empty_style ? *piece.empty_style : par, width,
                        align, first_indent, hy);
  }

  // The face of a style, for advances (null when none loads).
  hb_font_t* face_of(const Style& st) {
    std::string key = st.family + '|' + std::to_string(st.size) + '|' + std::to_string(st.weight) + (st.italic ? "i" : "");
    auto [it, fresh] = fonts_.try_emplace(key, nullptr);
    if (fresh) {
      PangoFontDescription* fd = pango_font_description_new();
      pango_font_description_set_family(fd, st.family.c_str());
      pango_font_description_set_absolute_size(fd, st.size * PANGO_SCALE);
      pango_font_description_set_weight(fd, static_cast<PangoWeight>(st.weight));
      pango_font_description_set_style(fd, st.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
      it->second.reset(pango_context_load_font(sh_.context, fd));
      pango_font_description_free(fd);
    }
    return it->second ? pango_font_get_hb_font(it->second.get()) : nullptr;
  }

  // The advance of a character in a face, in points; a character the face lacks counts half
  // an em.
  static double advance(hb_font_t* hb, double size, gunichar c) {
    hb_codepoint_t glyph = 0;
    if (!hb || !hb_font_get_nominal_glyph(hb, c, &glyph)) return size / 2;
    return hb_font_get_glyph_h_advance(hb, glyph) / double(PANGO_SCALE);
  }

  // Where the lines of a piece would end with every long word hyphenated, found by breaking
  // greedily at spaces and hyphenation points over the faces' advances (no shaping, so no
  // kerning: a guess, made good by the layout). Offsets in the text without soft hyphens.
  std::vector<std::size_t> guessed_line_ends(const Piece& piece, const std::string& plain,
                                             const std::vector<LongWord>& words, double width, double first_indent,
                                             std::vector<std::size_t>& choose) {
    std::vector<std::size_t> ends;
    // Advances without kerning err by a little over a line: a word that nearly fits is given
    // its hyphens all the same.
    const double tolerance = std::max(2.0, 0.01 * width);
    double line_w = width - std::max(0.0, first_indent);
    double x = 0;             // the width set on the line so far
    double fit_x = 0;         // ... up to the last place it may break
    std::size_t fit_at = 0;   // that place (0: none yet on this line)
    std::size_t offset = 0;
    auto next_line = [&](std::size_t at, double carried) {
      ends.push_back(at);
      line_w = width - std::max(0.0, -first_indent);
      x = carried;
      fit_at = 0;
    };
    std::size_t word = 0;  // the first long word not behind us
    for (const Run& r : piece.runs) {
      const char* p = r.text.c_str();
      const char* end = p + r.text.size();
      hb_font_t* hb = face_of(r.st);
      const double size = r.st.size;
      double hyphen_w = advance(hb, size, '-');
      while (p < end) {
        std::size_t at = offset + static_cast<std::size_t>(p - r.text.c_str());
        gunichar c = g_utf8_get_char(p);
        const char* nx = g_utf8_next_char(p);
        if (c == '\n' || c == '\r' || c == 0x2029) {
          x = 0;
          fit_at = 0;
          line_w = width - std::max(0.0, -first_indent);
          p = nx;
          continue;
        }
        while (word < words.size() && words[word].end <= at) ++word;
        double a = advance(hb, size, c);
        if (c == ' ' || c == '\t') {
          fit_x = x;
          fit_at = at + 1;
          x += a;
          p = nx;
          continue;
        }
        if (x + a > line_w && fit_at) {
          // Overflow: break inside the long word that overflows at its last hyphenation point
          // that fits, else at the last space.
          std::size_t cut = fit_at;
          if (word < words.size() && words[word].start <= at && !r.field) {
            const LongWord& w = words[word];
            if (w.start >= offset && w.end <= offset + r.text.size()) {
              const std::string& h = hyphenated_word(dictionary(r.st), std::string_view(plain).substr(w.start, w.end - w.start));
              double hx = 0;
              double base_x = x;  // width up to this character; walk the word from its start
              for (std::size_t i = w.start; i < at;) {
                const char* q = plain.c_str() + i;
                base_x -= advance(hb, size, g_utf8_get_char(q));
                i = static_cast<std::size_t>(g_utf8_next_char(q) - plain.c_str());
              }
              std::size_t plain_i = w.start;
              bool near = false;  // a break point within the guess's error of fitting
              for (std::size_t k = 0; k < h.size();) {
                if (h.compare(k, 2, "\u00ad") == 0) {
                  if (base_x + hx + hyphen_w <= line_w) cut = plain_i;
                  if (base_x + hx + hyphen_w <= line_w + tolerance) near = true;
                  k += 2;
                  continue;
                }
                const char* q = h.c_str() + k;
                hx += advance(hb, size, g_utf8_get_char(q));
                std::size_t len = static_cast<std::size_t>(g_utf8_next_char(q) - q);
                k += len;
                plain_i += len;
              }
              if (near) choose.push_back(w.start);
            }
          }
          // What follows the break starts the next line.
          double carried = 0;
          for (std::size_t i = cut; i < at;) {
            const char* q = plain.c_str() + i;
            carried += advance(hb, size, g_utf8_get_char(q));
            i = static_cast<std::size_t>(g_utf8_next_char(q) - plain.c_str());
          }
          next_line(cut, carried);
        }
        x += a;
        p = nx;
      }
      offset += r.text.size();
    }
    (void)fit_x;
    return ends;
  }

  // Lays out a piece of a paragraph with soft hyphens in the long words that can end a line,
  // and only those: the words next to each line end (the first of the next line, which a
  // hyphen could pull back, and the last of the line). A word chosen may move a line end on to
  // another word, so the piece is laid out again until every line end has its words chosen.
  // Pango breaks a line at the last break point that fits, so the lines are those it would
  // break with every long word hyphenated.
  LayoutRef hyphenated_piece_layout(const Piece& piece, const Style& par, double width, const std::string& align,
                                    double first_indent) {
    std::string plain;
    std::vector<LongWord> words;
    for (const Run& r : piece.runs) {
      if (!r.field && dictionary(r.st)) find_long_words(r.text, plain.size(), words);
      plain += r.text;
    }
    if (words.empty()) return piece_layout(piece, par, width, align, first_indent);
    Hyphens hy;
    // A first guess of where the lines end and of the words broken there, or nearly: most often
    // the first layout is the last. A line end found where the guess put one was weighed with
    // its words' hyphens; another needs its neighbouring words hyphenated.
    auto adjacent = [&](std::size_t end, auto&& choose) {
      auto next = std::upper_bound(words.begin(), words.end(), end,
                                   [](std::size_t at, const LongWord& w) { return at < w.end; });
      if (next != words.end() && (next->start <= end || no_letters(std::string_view(plain).substr(end, next->start - end))))
        choose(*next);
      if (next != words.begin()) {
        auto last = std::prev(next);
        if (no_letters(std::string_view(plain).substr(last->end, end - last->end))) choose(*last);
      }
    };
    std::vector<std::size_t> guessed_words;
    std::vector<std::size_t> guessed = guessed_line_ends(piece, plain, words, width, first_indent, guessed_words);
    for (std::size_t start : guessed_words) hy.chosen.emplace(start, std::string());
    for (int round = 0;; ++round) {
      LayoutRef layout = piece_layout(piece, par, width, align, first_indent, &hy);
      if (round == 20) return layout;
      bool more = false;
      auto choose = [&](const LongWord& w) {
        if (hy.chosen.emplace(w.start, std::string()).second) more = true;
      };
      for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l && l->next; l = l->next) {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        std::size_t end = static_cast<std::size_t>(line->start_index + line->length);
        // The same place in the text without soft hyphens.
        end -= 2 * static_cast<std::size_t>(std::lower_bound(hy.shy.begin(), hy.shy.end(), end) - hy.shy.begin());
        if (std::binary_search(guessed.begin(), guessed.end(), end)) continue;
        adjacent(end, choose);
      }
      if (!more) return layout;
    }
  }

  double natural_width(const std::vector<Run>& runs, const Style& st) {
    return extent(runs, st, false).max;
  }

  // The width runs need: `max` set on one line, `min` (when asked) the widest piece that
  // cannot be broken, a word without its hyphenation points or a field box.
  struct Extent {
    double min = 0, max = 0;
  };
  Extent extent(const std::vector<Run>& runs, const Style& st, bool with_min) {
    Extent e;
    if (runs.empty()) return e;
    for (const Piece& piece : split_at_line_separators(runs)) {
      if (piece.runs.empty()) continue;
      LayoutRef l = piece_layout(piece, st, -1, "left", 0);
      PangoRectangle logical;
      pango_layout_get_extents(l.get(), nullptr, &logical);
      e.max = std::max(e.max, logical.width / double(PANGO_SCALE));
      if (!with_min) continue;
      LayoutRef narrow = piece_layout(piece, st, -1, "left", 0);
      pango_layout_set_wrap(narrow.get(), PANGO_WRAP_WORD);
      pango_layout_set_width(narrow.get(), 1);
      pango_layout_get_extents(narrow.get(), nullptr, &logical);
      e.min = std::max(e.min, logical.width / double(PANGO_SCALE));
    }
    e.min = std::min(e.min, e.max);
    return e;
  }

  // Pango breaks greedily, so hyphenated line ends can pile up. At most two lines in a row end
  // with a hyphen: the break point of a third is taken away (its soft hyphen becomes an invisible
  // joiner of the same byte length, so the attribute ranges still fit) and the text laid out again.
  static void limit_hyphen_runs(PangoLayout* layout) {
    for (int round = 0; round < 100; ++round) {
      std::string text = pango_layout_get_text(layout);
      int run = 0;
      bool changed = false;
      for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        std::size_t end = static_cast<std::size_t>(line->start_index + line->length);
        bool hyphen = end >= 2 && end <= text.size() && text.compare(end - 2, 2, "\u00ad") == 0;
        run = hyphen ? run + 1 : 0;
        if (run > 2) {
          text.replace(end - 2, 2, "\u034f");
          changed = true;
          run = 0;
        }
      }
      if (!changed) return;
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    }
  }

  // Lays out a paragraph of runs as line items, one layout per piece between line separators.
  void paragraph(const std::vector<Run>& runs, const Style& st, double x, double w, Flow& out,
                 double first_indent, bool keep_with_next) {
    if (runs.empty()) return;
    struct LineBox {
      double lx, ly, lh, baseline;
      bool hyphen;
      LayoutRef layout;
      PangoLayoutLine* line;
    };
    std::vector<LineBox> lines;
    for (const Piece& piece : split_at_line_separators(runs)) {
      LayoutRef layout = hyphenated_piece_layout(piece, st, std::max(w, 1.0), st.align, first_indent);
      limit_hyphen_runs(layout.get());
      PangoLayoutIter* it = pango_layout_get_iter(layout.get());
      const char* text = pango_layout_get_text(layout.get());
      std::size_t text_len = std::strlen(text);
      do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        std::size_t end = static_cast<std::size_t>(line->start_index + line->length);
        bool hyphen = end >= 2 && end <= text_len && std::memcmp(text + end - 2, "\u00ad", 2) == 0;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE);
        lines.push_back({logical.x / double(PANGO_SCALE), logical.y / double(PANGO_SCALE),
                         logical.height / double(PANGO_SCALE), baseline, hyphen, layout, line});
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
    }
    double pitch = (0.65 + st.leading) * st.size;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const LineBox& lb = lines[i];
      Item item;
      item.h = std::max(lb.lh, pitch);
      double base = (item.h - lb.lh) / 2 + (lb.baseline - lb.ly);
      Op op;
      op.k = Op::K::Line;
      op.layout = lb.layout;
      op.line = lb.line;
      op.x = x + lb.lx;
      op.y = base;
      item.ops.push_back(op);
      item.first_baseline = base;
      // No lone first line at the foot of a page, no lone last line at the head of one.
      if ((i == 0 && lines.size() >= 2) || (i + 2 == lines.size() && lines.size() >= 3))
        item.keep_next = true;
      if (i + 1 == lines.size() && keep_with_next) item.keep_next = true;
      // A word broken at a line end is never split across two pages.
      if (lb.hyphen) item.keep_next = true;
      out.push(std::move(item));
    }
  }

  // Blocks ----------------------------------------------------------------------------------------

  void blocks(const std::vector<Node>& kids, const Style& st, double x, double w, Flow& out) {
    std::vector<Run> pending;
    auto flush = [&] {
      bool any = std::any_of(pending.begin(), pending.end(),
                             [](const Run& r) { return !r.text.empty(); });
      if (any) {
        out.weak(0);
        paragraph(pending, st, x, w, out, 0, false);
        out.weak(st.par_space * st.size);
      }
      pending.clear();
    };
    for (const Node& k : kids) {
      if (is_inline(k.kind)) {
        // White space between blocks is not a paragraph.
        if (k.kind == "#text" && pending.empty() &&
            k.text.find_first_not_of(" \n\t") == std::string::npos)
          continue;
        collect_runs(k, st, pending, false, {});
        continue;
      }
      flush();
      block(k, st, x, w, out);
    }
    flush();
  }

  void block(const Node& n, const Style& parent, double x, double w, Flow& out) {
    const std::string& k = n.kind;
    if (k == "par") {
      Style st = styled(n, parent);
      double indent = length(n, "indent", st, 0);
      out.weak(length(n, "space-before", st, 0));
      std::vector<Run> runs;
      for (const Node& c : n.kids) {
        if (!is_inline(c.kind)) {
          error(c, "\"" + c.kind + "\" cannot stand inside a paragraph");
          continue;
        }
        collect_runs(c, st, runs, false, {});
      }
      paragraph(runs, st, x + indent, w - indent, out, length(n, "first-indent", st, 0),
                flag(n, "keep-with-next", false));
      if (runs.empty() && out.label) {
        // An empty paragraph in a list item still carries the item's label.
        label_line(st, out);
      }
      out.weak(length(n, "space-after", st, st.par_space * st.size));
    } else if (k == "style") {
      blocks(n.kids, styled(n, parent), x, w, out);
    } else if (k == "space") {
      out.strong(length(n, "size", parent, 0));
    } else if (k == "pagebreak") {
      Item item;
      item.pagebreak = true;
      out.push(std::move(item));
    } else if (k == "rule") {
      double t = length(n, "thickness", parent, 0.5);
      Rgb c = grey_rgb(number(n, "grey", 0));
      if (const Value* cv = attr(n, "color"); cv && cv->kind == Value::Kind::Color)
        c = parse_color(cv->text).value_or(c);
      out.weak(length(n, "space-before", parent, 0.6 * parent.size));
      Item item;
      item.h = t;
      Op op;
      op.k = Op::K::Seg;
      op.x = x;
      op.y = t / 2;
      op.w = x + w;
      op.h = t / 2;
      op.stroke = t;
      op.stroke_color = c;
      item.ops.push_back(op);
      out.push(std::move(item));
      out.weak(length(n, "space-after", parent, 0.6 * parent.size));
    } else if (k == "list") {
      list(n, parent, x, w, out);
    } else if (k == "quote") {
      double indent = length(n, "indent", parent, 1.5 * parent.size);
      out.weak(length(n, "space-before", parent, parent.par_space * parent.size));
      blocks(n.kids, parent, x + indent, w - 2 * indent, out);
      out.weak(length(n, "space-after", parent, parent.par_space * parent.size));
    } else if (k == "box") {
      box(n, parent, x, w, out);
    } else if (k == "grid" || k == "table") {
      table(n, parent, x, w, out);
    } else if (k == "header" || k == "footer" || k == "document") {
      error(n, "\"" + k + "\" belongs directly inside the document");
    } else {
      error(n, "\"" + k + "\" cannot stand here");
    }
  }

  void label_line(const Style& st, Flow& out) {
    Item item;
    item.h = (0.65 + st.leading) * st.size;
    PangoRectangle logical;
    pango_layout_get_extents(out.label->layout.get(), nullptr, &logical);
    item.first_baseline = (item.h - logical.height / double(PANGO_SCALE)) / 2 +
                          pango_layout_get_baseline(out.label->layout.get()) / double(PANGO_SCALE);
    out.push(std::move(item));
  }

  void list(const Node& n, const Style& st, double x, double w, Flow& out) {
    // A list that opens a list item: the outer item's label gets a line of its own.
    if (out.label) label_line(st, out);
    bool ordered = flag(n, "ordered", false);
    double start = number(n, "start", 1);
    if (std::floor(start) != start || std::fabs(start) > 1e15) {
      error(n, "\"start\" of \"list\" must be a whole number");
      start = 1;
    }
    double indent = length(n, "indent", st, 1.0 * st.size);
    double gap = length(n, "gap", st, 0.5 * st.size);
    std::vector<const Node*> items;
    for (const Node& c : n.kids) {
      if (c.kind == "item") items.push_back(&c);
      else if (!(c.kind == "#text" && c.text.find_first_not_of(" \n\t") == std::string::npos))
        error(c, "a list holds only items");
    }
    std::vector<std::string> labels;
    double label_w = 0;
    Style label_style = st;
    label_style.hyphenate = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string label = ordered ? std::to_string(static_cast<long long>(start) +
                                                   static_cast<long long>(i)) + "."
                                  : "\u2022";
      labels.push_back(label);
      label_w = std::max(label_w, natural_width({Run{label, label_style, false, {}}}, label_style));
    }
    double body_x = x + indent + label_w + gap;
    out.weak(length(n, "space-before", st, st.par_space * st.size));
    // Items are set apart by the line gap, not by the paragraph spacing.
    Style inner = st;
    inner.par_space = std::min(st.par_space, st.leading);
    for (std::size_t i = 0; i < items.size(); ++i) {
      Label l;
      l.layout = build_layout({Run{labels[i], label_style, false, {}}}, label_style, -1, "left", 0);
      l.right = x + indent + label_w;
      out.label = l;
      blocks(items[i]->kids, inner, body_x, x + w - body_x, out);
      if (out.label) label_line(st, out);
      out.label.reset();
    }
    out.weak(length(n, "space-after", st, st.par_space * st.size));
  }

  // A cell or box: its content laid out in its own flow, as one unbreakable piece.
  struct Cell {
    Flow flow;
    std::array<double, 4> inset{};
    double radius = 0, border = 0;
    Rgb border_color;
    std::optional<Rgb> fill;
  };

  void decorate(const Node& n, const Style& st, Cell& c) {
    c.inset = sides(n, "inset", st, c.inset[0]);
    c.radius = length(n, "radius", st, 0);
    c.border = length(n, "border", st, 0);
    c.border_color = grey_rgb(number(n, "border-grey", 0));
    if (const Value* f = attr(n, "fill")) {
      if (f->kind == Value::Kind::Color) c.fill = parse_color(f->text);
      else if (f->kind == Value::Kind::Number) c.fill = grey_rgb(f->number);
      else error(n, "\"fill\" must be a colour or a grey level");
    }
  }

  // Appends a cell's ops into `item` at (x, y) with the given outer size.
  static void place_cell(const Cell& c, double x, double y, double w, double h, Item& item) {
    if (c.fill || c.border > 0) {
      Op r;
      r.k = Op::K::Rect;
      r.x = x + c.border / 2;
      r.y = y + c.border / 2;
      r.w = w - c.border;
      r.h = h - c.border;
      r.radius = c.radius;
      r.fill = c.fill;
      r.stroke = c.border;
      r.stroke_color = c.border_color;
      item.ops.push_back(r);
    }
    double cy = y + c.inset[0];
    for (std::size_t i = 0; i < c.flow.items.size(); ++i) {
      const Item& it = c.flow.items[i];
      if (i) cy += it.space;
      for (Op op : it.ops) {
        op.x += x;
        op.y += cy;
        if (op.k == Op::K::Seg) {
          op.w += x;
          op.h += cy;
        }
        item.ops.push_back(op);
      }
      if (item.first_baseline < 0 && it.first_baseline >= 0) item.first_baseline = cy + it.first_baseline;
      cy += it.h;
    }
  }

  void box(const Node& n, const Style& st, double x, double w, Flow& out) {
    Cell c;
    decorate(n, st, c);
    double bw = std::min(w, length(n, "width", st, w));
    blocks(n.kids, st, c.inset[3], bw - c.inset[1] - c.inset[3], c.flow);
    out.weak(length(n, "space-before", st, st.par_space * st.size));
    Item item;
    item.h = c.flow.height() + c.inset[0] + c.inset[2];
    place_cell(c, x, 0, bw, item.h, item);
    out.push(std::move(item));
    out.weak(length(n, "space-after", st, st.par_space * st.size));
  }

  // The width of a cell's content: its widest paragraph set on one line (max) and its widest
  // unbreakable piece (min).
  Extent content_extent(const std::vector<Node>& kids, const Style& st, bool with_min) {
    Extent best;
    std::vector<Run> runs;
    auto widen = [&](Extent e, double indent) {
      best.min = std::max(best.min, e.min + indent);
      best.max = std::max(best.max, e.max + indent);
    };
    auto flush = [&] {
      widen(extent(runs, st, with_min), 0);
      runs.clear();
    };
    for (const Node& k : kids) {
      if (is_inline(k.kind)) {
        collect_runs(k, st, runs, false, {});
      } else {
        flush();
        if (k.kind == "par") {
          Style ps = styled(k, st);
          std::vector<Run> pr;
          for (const Node& c : k.kids)
            if (is_inline(c.kind)) collect_runs(c, ps, pr, false, {});
          widen(extent(pr, ps, with_min), length(k, "indent", ps, 0));
        } else if (k.kind == "style") {
          widen(content_extent(k.kids, styled(k, st), with_min), 0);
        }
      }
    }
    flush();
    return best;
  }

  // Grids (cards, two-column header lines) and tables (rules, a repeated header row).
  void table(const Node& n, const Style& st, double x, double w, Flow& out) {
    bool is_table = n.kind == "table";
    struct Col {
      enum { Auto, Fixed, Frac } kind = Auto;
      double value = 0;
    };
    std::vector<Col> cols;
    const Value* cv = attr(n, "columns");
    if (!cv || cv->kind != Value::Kind::List || cv->items.empty()) {
      error(n, "\"" + n.kind + "\" needs \"columns\": a list such as [auto, 1fr, 2cm]");
      return;
    }
    for (const Value& v : cv->items) {
      Col c;
      if (v.kind == Value::Kind::Text && v.text == "auto") c.kind = Col::Auto;
      else if (v.kind == Value::Kind::Length && v.unit == Value::Unit::Fr) {
        c.kind = Col::Frac;
        c.value = v.number;
      } else {
        c.kind = Col::Fixed;
        c.value = length_of(n, v, st, "columns");
      }
      cols.push_back(c);
    }
    std::size_t ncol = cols.size();
    double gap = is_table ? 0 : length(n, "gap", st, 0);
    double row_gap = is_table ? 0 : length(n, "row-gap", st, gap);
    std::array<double, 4> inset = is_table ? sides(n, "inset", st, 0) : std::array<double, 4>{};
    std::vector<std::string> aligns(ncol, st.align == "justify" ? "left" : st.align);
    if (const Value* a = attr(n, "align")) {
      if (a->kind == Value::Kind::List) {
        for (std::size_t i = 0; i < ncol && i < a->items.size(); ++i)
          if (a->items[i].kind == Value::Kind::Text) aligns[i] = a->items[i].text;
      } else if (a->kind == Value::Kind::Text) {
        std::fill(aligns.begin(), aligns.end(), a->text);
      }
    }
    double header_rule = length(n, "header-rule", st, 0);
    double row_rule = length(n, "row-rule", st, 0);
    Rgb row_rule_color = grey_rgb(number(n, "row-rule-grey", 0));

    // Rows of cells: a table's header row and rows, or a grid's cells filled row by row.
    struct RowSpec {
      std::vector<const Node*> cells;
      bool header = false;
    };
    std::vector<RowSpec> rows;
    auto is_blank = [](const Node& c) {
      return c.kind == "#text" && c.text.find_first_not_of(" \n\t") == std::string::npos;
    };
    if (is_table) {
      for (const Node& r : n.kids) {
        if (is_blank(r)) continue;
        if (r.kind != "row" && r.kind != "header-row") {
          error(r, "a table holds only \"header-row\" and \"row\"");
          continue;
        }
        RowSpec rs;
        rs.header = r.kind == "header-row";
        for (const Node& c : r.kids) {
          if (is_blank(c)) continue;
          if (c.kind != "cell") {
            error(c, "a row holds only cells");
            continue;
          }
          rs.cells.push_back(&c);
        }
        if (rs.cells.size() > ncol) error(r, "a row has more cells than the table has columns");
        rs.cells.resize(std::min(rs.cells.size(), ncol));
        rows.push_back(std::move(rs));
      }
    } else {
      RowSpec cur;
      for (const Node& c : n.kids) {
        if (is_blank(c)) continue;
        if (c.kind != "cell") {
          error(c, "a grid holds only cells");
          continue;
        }
        cur.cells.push_back(&c);
        if (cur.cells.size() == ncol) {
          rows.push_back(std::move(cur));
          cur = {};
        }
      }
      if (!cur.cells.empty()) rows.push_back(std::move(cur));
    }

    // Column widths from what the cells' content needs (see column_widths).
    std::vector<ColumnNeed> needs(ncol);
    for (std::size_t i = 0; i < ncol; ++i) {
      needs[i].kind = cols[i].kind == Col::Fixed ? ColumnNeed::Kind::Fixed
                      : cols[i].kind == Col::Frac ? ColumnNeed::Kind::Frac
                                                  : ColumnNeed::Kind::Auto;
      needs[i].value = cols[i].value;
    }
    // The one-line widths first; the widest words only when the lines do not all fit.
    auto measure = [&](bool with_min) {
      for (const RowSpec& r : rows) {
        for (std::size_t i = 0; i < r.cells.size(); ++i) {
          if (cols[i].kind == Col::Fixed) continue;
          Style cs = styled(*r.cells[i], st);
          std::array<double, 4> ci = sides(*r.cells[i], "inset", cs, inset[1]);
          if (!attr(*r.cells[i], "inset")) ci = inset;
          Extent e = content_extent(r.cells[i]->kids, cs, with_min);
          double sides_w = ci[1] + ci[3] + 0.5;
          needs[i].min = with_min ? std::max(needs[i].min, e.min + sides_w) : 0;
          needs[i].max = std::max(needs[i].max, e.max + sides_w);
        }
      }
    };
    measure(false);
    double room = w - gap * static_cast<double>(ncol - 1), all = 0;
    for (const ColumnNeed& c : needs) all += c.kind == ColumnNeed::Kind::Fixed ? c.value : c.max;
    if (all > room) {
      for (ColumnNeed& c : needs) c.max = 0;
      measure(true);
    } else {
      // Everything fits on one line: the narrowest widths do not count.
      for (ColumnNeed& c : needs) c.min = c.max;
    }
    std::vector<double> widths = column_widths(needs, room);

    out.weak(length(n, "space-before", st, st.par_space * st.size));
    std::shared_ptr<Item> header;
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
      const RowSpec& r = rows[ri];
      std::vector<Cell> cells(r.cells.size());
      double row_h = 0;
      for (std::size_t i = 0; i < r.cells.size(); ++i) {
        const Node& cn = *r.cells[i];
        Style cs = styled(cn, st);
        if (!attr(cn, "align")) cs.align = aligns[i];
        Cell& c = cells[i];
        c.inset = inset;
        decorate(cn, cs, c);
        if (!attr(cn, "inset")) c.inset = inset;
        blocks(cn.kids, cs, c.inset[3], widths[i] - c.inset[1] - c.inset[3], c.flow);
        row_h = std::max(row_h, c.flow.height() + c.inset[0] + c.inset[2]);
      }
      double rule = r.header ? header_rule : row_rule;
      if (ri > 0 && !is_table) out.strong(row_gap);
      // A row taller than a page goes on in pieces, cut between lines of text.
      double room = body_h_ - (header && !r.header ? header->h : 0) - (is_table ? rule : 0);
      if (body_h_ > 0 && row_h > room && room > 2 * st.size) {
        split_row(cells, widths, x, gap, row_h, room, is_table ? rule : 0,
                  r.header ? Rgb{} : row_rule_color, r.header ? nullptr : header, out);
        continue;
      }
      Item item;
      item.h = row_h + (is_table ? rule : 0);
      double cx = x;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        place_cell(cells[i], cx, 0, widths[i], row_h, item);
        cx += widths[i] + gap;
      }
      if (is_table && rule > 0) {
        Op seg;
        seg.k = Op::K::Seg;
        seg.x = x;
        seg.y = row_h + rule / 2;
        seg.w = x + std::min(w, cx - x);
        seg.h = seg.y;
        seg.stroke = rule;
        seg.stroke_color = r.header ? Rgb{} : row_rule_color;
        item.ops.push_back(seg);
      }
      if (r.header) {
        item.is_header = true;
        item.keep_next = true;
        header = std::make_shared<Item>(item);
      } else {
        item.repeat = header;
      }
      out.push(std::move(item));
    }
    out.weak(length(n, "space-after", st, st.par_space * st.size));
  }

  // Cuts a row of laid-out cells into pieces of at most `room` points, each cut at a height
  // that no cell's line or block straddles (or at `room` itself when there is none); the rule
  // goes under the last piece, and every piece repeats the table's header row.
  void split_row(const std::vector<Cell>& cells, const std::vector<double>& widths, double x, double gap,
                 double row_h, double room, double rule, Rgb rule_color, const std::shared_ptr<Item>& header,
                 Flow& out) {
    struct Span {
      double top, bottom;
      const Item* item;
      std::size_t cell;
    };
    std::vector<Span> spans;
    std::vector<double> cell_x;
    double cx = x;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cell_x.push_back(cx);
      cx += widths[i] + gap;
      double cy = cells[i].inset[0];
      const auto& items = cells[i].flow.items;
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) cy += items[k].space;
        spans.push_back({cy, cy + items[k].h, &items[k], i});
        cy += items[k].h;
      }
    }
    double start = 0;
    while (start < row_h - 0.01) {
      double cut = row_h;
      if (start + room < row_h) {
        cut = -1;
        std::vector<double> candidates;
        for (const Span& sp : spans)
          if (sp.bottom > start + 0.01 && sp.bottom <= start + room) candidates.push_back(sp.bottom);
        std::sort(candidates.rbegin(), candidates.rend());
        for (double c : candidates) {
          bool clean = std::none_of(spans.begin(), spans.end(), [&](const Span& sp) {
            return sp.top < c - 0.01 && sp.bottom > c + 0.01;
          });
          if (clean) {
            cut = c;
            break;
          }
        }
        if (cut < 0) cut = start + room;
      }
      Item piece;
      bool last = cut >= row_h - 0.01;
      piece.h = cut - start + (last ? rule : 0);
      for (const Span& sp : spans) {
        if (sp.top < start - 0.01 || sp.top >= cut - 0.01) continue;
        for (Op op : sp.item->ops) {
          op.x += cell_x[sp.cell];
          op.y += sp.top - start;
          if (op.k == Op::K::Seg) {
            op.w += cell_x[sp.cell];
            op.h += sp.top - start;
          }
          piece.ops.push_back(op);
        }
        if (piece.first_baseline < 0 && sp.item->first_baseline >= 0)
          piece.first_baseline = sp.top - start + sp.item->first_baseline;
      }
      if (last && rule > 0) {
        Op seg;
        seg.k = Op::K::Seg;
        seg.x = x;
        seg.y = cut - start + rule / 2;
        seg.w = cx - gap;
        seg.h = seg.y;
        seg.stroke = rule;
        seg.stroke_color = rule_color;
        piece.ops.push_back(seg);
      }
      piece.repeat = header;
      out.push(std::move(piece));
      start = cut;
    }
  }

  PageCtx* page_ = nullptr;
  double body_h_ = 0;  // the height of a page's body; rows taller than it are split

 private:
  Shared& sh_;
  std::vector<std::string>& errors_;
  std::unordered_map<std::string, std::string> hyphenated_words_;
  struct FontUnref {
    void operator()(PangoFont* f) const { g_object_unref(f); }
  };
  using FontRef = std::unique_ptr<PangoFont, FontUnref>;
  std::unordered_map<std::string, FontRef> fonts_;
};

// ---------------------------------------------------------------------------------------------
// Pages and drawing

struct Placed {
  const Item* item;
  double y;
};

// Fills pages with items as they come, and hands each page over once it is full, so that
// what it holds can be drawn and let go before the rest of the document is laid out.
class Paginator {
 public:
  using PageDone = std::function<void(const std::vector<Placed>&)>;
  Paginator(double body_h, PageDone done) : body_h_(body_h), done_(std::move(done)) {}

  void add(Item item) {
    pending_.push_back(std::move(item));
    while (pending_.size() > kLookahead) place_front();
  }
  // Places what is left; the last page is handed over even when empty.
  void finish() {
    while (!pending_.empty()) place_front();
    end_page();
  }
  int pages() const { return pages_; }

 private:
  // An item kept with the next ones looks at up to six of them.
  static constexpr std::size_t kLookahead = 7;

  void place_front() {
    Item it = std::move(pending_.front());
    pending_.pop_front();
    if (it.pagebreak) {
      if (!placed_.empty()) end_page();
      return;
    }
    double space = placed_.empty() ? 0 : it.space;
    // An item kept with the next one needs room for the whole chain (a heading, the first two
    // lines of its paragraph), as long as the chain fits on a page at all.
    double need = space + it.h;
    for (std::size_t k = 0; k < 6 && (k == 0 ? it : pending_[k - 1]).keep_next; ++k) {
      if (k >= pending_.size() || pending_[k].pagebreak) break;
      double more = need + pending_[k].space + pending_[k].h;
      if (more > body_h_) break;
      need = more;
    }
    if (!placed_.empty() && y_ + need > body_h_ + 0.01) {
      end_page();
      space = 0;
    }
    if (placed_.empty() && it.repeat && !it.is_header) {
      placed_.push_back({it.repeat.get(), 0});
      y_ = it.repeat->h;
      space = 0;
    }
    held_.push_back(std::make_unique<Item>(std::move(it)));
    placed_.push_back({held_.back().get(), y_ + space});
    y_ += space + held_.back()->h;
  }

  void end_page() {
    done_(placed_);
    placed_.clear();
    held_.clear();
    y_ = 0;
    ++pages_;
  }

  double body_h_;
  PageDone done_;
  std::deque<Item> pending_;
  std::vector<std::unique_ptr<Item>> held_;  // the items of the page being filled
  std::vector<Placed> placed_;
  double y_ = 0;
  int pages_ = 0;
};

void draw_op(cairo_t* cr, const Op& op, double ox, double oy) {
  switch (op.k) {
    case Op::K::Line: {
      if (!op.line) return;
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, ox + op.x, oy + op.y);
      pango_cairo_show_layout_line(cr, op.line);
      return;
    }
    case Op::K::Rect: {
      double x = ox + op.x, y = oy + op.y, w = op.w, h = op.h, r = std::min({op.radius, w / 2, h / 2});
      cairo_new_path(cr);
      if (r > 0) {
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
      } else {
        cairo_rectangle(cr, x, y, w, h);
      }
      if (op.fill) {
        cairo_set_source_rgb(cr, op.fill->r, op.fill->g, op.fill->b);
        cairo_fill_preserve(cr);
      }
      if (op.stroke > 0) {
        cairo_set_source_rgb(cr, op.stroke_color.r, op.stroke_color.g, op.stroke_color.b);
        cairo_set_line_width(cr, op.stroke);
        cairo_stroke(cr);
      }
      cairo_new_path(cr);
      return;
    }
    case Op::K::Seg:
      cairo_set_source_rgb(cr, op.stroke_color.r, op.stroke_color.g, op.stroke_color.b);
      cairo_set_line_width(cr, op.stroke);
      cairo_move_to(cr, ox + op.x, oy + op.y);
      cairo_line_to(cr, ox + op.w, oy + op.h);
      cairo_stroke(cr);
      return;
  }
}

void draw_items(cairo_t* cr, const std::vector<Item>& items, double ox, double oy) {
  double y = oy;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) y += items[i].space;
    for (const Op& op : items[i].ops) draw_op(cr, op, ox, y);
    y += items[i].h;
  }
}

cairo_status_t write_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Takes the document's body elements out of `doc` (no copy of what may be a large tree).
RenderOutcome typeset(Shared& sh, Node& doc, std::vector<std::string>& errors) {
  RenderOutcome out;
  Layouter lay(sh, errors);
  Style st;
  st.align = "justify";
  st = lay.styled(doc, st);

  std::string paper = lay.text(doc, "paper", "letter");
  double pw = 612, ph = 792;
  if (paper == "a4") {
    pw = 595.276;
    ph = 841.89;
  } else if (paper == "legal") {
    ph = 1008;
  } else if (paper != "letter") {
    lay.error(doc, "unknown paper \"" + paper + "\" (letter, legal or a4)");
  }
  if (lay.flag(doc, "landscape", false)) std::swap(pw, ph);
  std::array<double, 4> m = lay.sides(doc, "margin", st, 2.5 * 72 / 2.54);
  m[0] = lay.length(doc, "margin-top", st, m[0]);
  m[1] = lay.length(doc, "margin-right", st, m[1]);
  m[2] = lay.length(doc, "margin-bottom", st, m[2]);
  m[3] = lay.length(doc, "margin-left", st, m[3]);
  double body_w = pw - m[1] - m[3];
  double body_h = ph - m[0] - m[2];
  if (body_w < 36 || body_h < 36) {
    lay.error(doc, "the margins leave no room for the text");
    out.errors = errors;
    return out;
  }

  const Node* header = nullptr;
  const Node* footer = nullptr;
  std::vector<Node> body;
  for (Node& k : doc.kids) {
    if (k.kind == "header") header = &k;
    else if (k.kind == "footer") footer = &k;
    else body.push_back(std::move(k));
  }
  // Each page's body is drawn into a recording as soon as the page is full, and its layouts
  // let go; the pages are written once their number is known, for "page N / M".
  using Recording = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  std::vector<Recording> pages;
  Paginator pager(body_h, [&](const std::vector<Placed>& placed) {
    cairo_rectangle_t extents{0, 0, pw, ph};
    Recording rec(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents), &cairo_surface_destroy);
    cairo_t* rc = cairo_create(rec.get());
    for (const Placed& pl : placed)
      for (const Op& op : pl.item->ops) draw_op(rc, op, m[3], m[0] + pl.y);
    cairo_destroy(rc);
    pages.push_back(std::move(rec));
  });
  g_peak_layouts = g_live_layouts;
  Flow flow;
  flow.sink = [&](Item&& item) { pager.add(std::move(item)); };
  lay.body_h_ = body_h;
  lay.blocks(body, st, 0, body_w, flow);
  lay.body_h_ = 0;
  if (!errors.empty()) {
    out.errors = errors;
    return out;
  }
  pager.finish();

  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write_to_string, &pdf, pw, ph);
  std::string title = lay.text(doc, "title", "");
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "");
  cairo_t* cr = cairo_create(surface);
  PageCtx ctx;
  ctx.pages = static_cast<int>(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    ctx.page = static_cast<int>(p) + 1;
    lay.page_ = &ctx;
    if (header) {
      Style hs = st;
      hs.par_space = 0;
      Flow hf;
      lay.blocks(header->kids, hs, 0, body_w, hf);
      double bottom = m[0] - lay.length(*header, "space", st, 0.3 * m[0]);
      draw_items(cr, hf.items, m[3], bottom - hf.height());
    }
    if (footer) {
      Style fs = st;
      fs.par_space = 0;
      Flow ff;
      lay.blocks(footer->kids, fs, 0, body_w, ff);
      double top = ph - m[2] + lay.length(*footer, "space", st, 0.3 * m[2]);
      draw_items(cr, ff.items, m[3], top);
    }
    lay.page_ = nullptr;
    cairo_set_source_surface(cr, pages[p].get(), 0, 0);
    cairo_paint(cr);
    pages[p].reset();
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (!errors.empty()) {
    out.errors = errors;
    return out;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    out.errors.push_back(std::string("the PDF could not be written: ") + cairo_status_to_string(status));
    return out;
  }
  out.ok = true;
  out.pdf = std::move(pdf);
  out.peak_layouts = g_peak_layouts;
  return out;
}

}  // namespace

namespace {
std::atomic<int> g_renders_waiting{0};
}  // namespace

RenderOutcome render(std::string_view template_text, std::string_view data_json,
                     const std::function<Resources()>& load) {
  RenderOutcome out;
  CompileOutcome compiled = compile(template_text, data_json);
  if (!compiled.errors.empty()) {
    out.errors = std::move(compiled.errors);
    return out;
  }
  Shared* sh;
  try {
    sh = &shared_resources(load);
  } catch (const std::exception& e) {
    out.errors.push_back(std::string("the fonts could not be set up: ") + e.what());
    return out;
  }
  std::unique_lock<std::mutex> turn(sh->render_lock, std::defer_lock);
  ++g_renders_waiting;
  turn.lock();
  --g_renders_waiting;
  std::vector<std::string> errors;
  return typeset(*sh, compiled.document, errors);
}

bool resources_built() { return shared_resources_built(); }

int renders_waiting() { return g_renders_waiting.load(); }

std::vector<FaceInfo> built_faces(const std::function<Resources()>& load) {
  return shared_resources(load).faces;
}

}  // namespace pendrel::typeset
