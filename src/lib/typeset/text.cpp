#include "lib/typeset/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "lib/typeset/hyphenate.h"
#include "lib/typeset/stop.h"

namespace pendrel::typeset {

HyphenDict* TextSetter::dictionary(const Style& st) const {
  if (!st.hyphenate) return nullptr;
  return st.lang.rfind("en", 0) == 0 ? sh_.hyphen_en : sh_.hyphen_es;
}

// A long word with its soft hyphens, from the render's own memory of the words it has met
// (a document repeats its words: names, terms, the same clauses).
const std::string& TextSetter::hyphenated_word(HyphenDict* dict, std::string_view word) {
  std::string key(word);
  key += dict == sh_.hyphen_en ? '\1' : '\2';
  auto [it, fresh] = hyphenated_words_.try_emplace(std::move(key));
  if (fresh) it->second = hyphenate_word(dict, word);
  return it->second;
}

// Appends a run's text, with the soft hyphens of its chosen words.
void TextSetter::append_run_text(const Run& r, std::size_t base, Hyphens* hy, std::string& text) {
  HyphenDict* dict = r.field ? nullptr : dictionary(r.st);
  if (!hy || !dict || hy->chosen.empty()) {
    text += r.text;
    return;
  }
  std::size_t from = 0;
  for (auto it = hy->chosen.lower_bound(base); it != hy->chosen.end() && it->first < base + r.text.size(); ++it) {
    std::size_t at = it->first - base;
    std::size_t end = letters_end(r.text, at);
    if (end == at) continue;
    if (it->second.empty()) it->second = hyphenated_word(dict, std::string_view(r.text).substr(at, end - at));
    text.append(r.text, from, at - from);
    for (std::size_t i = 0; i < it->second.size(); ++i)
      if (it->second.compare(i, 2, "\u00ad") == 0) hy->shy.push_back(text.size() + i);
    text += it->second;
    from = end;
  }
  text.append(r.text, from, std::string::npos);
}

void TextSetter::add_attr(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
  ++g_attribute_ranges;
}

// A Pango layout of inline runs, with the soft hyphens of `hy` when given. width < 0: no
// wrapping (natural width).
LayoutRef TextSetter::build_layout(const std::vector<Run>& runs, const Style& par, double width,
                       const std::string& align, double first_indent, Hyphens* hy) {
  LayoutRef layout = make_layout(sh_.context);
  std::string text;
  if (hy) hy->shy.clear();
  PangoAttrList* attrs = pango_attr_list_new();
  const long long ranges_before = g_attribute_ranges;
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
  count_laid_out(text.size());
  g_most_attribute_ranges = std::max(g_most_attribute_ranges, g_attribute_ranges - ranges_before);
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

std::vector<TextSetter::Piece> TextSetter::split_at_line_separators(const std::vector<Run>& runs) {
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
      // U+2029 is the only separator past ASCII; its lead byte is checked before its bytes.
      const std::size_t len = c == '\n' || c == '\r'                                            ? 1
                              : c == '\xE2' && t.compare(i, 3, "\u2029") == 0 ? 3
                                                                                 : 0;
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
LayoutRef TextSetter::piece_layout(const Piece& piece, const Style& par, double width, const std::string& align,
                       double first_indent, Hyphens* hy) {
  return build_layout(piece.runs, piece.runs.empty() && piece.empty_style ? *piece.empty_style : par, width,
                      align, first_indent, hy);
}

TextSetter::Face::Face(FontRef font, double size) : font_(std::move(font)), size_(size) {
  if (font_) hb_ = pango_font_get_hb_font(font_.get());
  kept_.fill(std::numeric_limits<double>::quiet_NaN());
}

double TextSetter::Face::measure(gunichar c) const {
  hb_codepoint_t glyph = 0;
  if (!hb_ || !hb_font_get_nominal_glyph(hb_, c, &glyph)) return size_ / 2;
  return hb_font_get_glyph_h_advance(hb_, glyph) / double(PANGO_SCALE);
}

double TextSetter::Face::advance(gunichar c) {
  ++g_chars_measured;
  if (c >= kept_.size()) return measure(c);
  double& a = kept_[c];
  if (std::isnan(a)) a = measure(c);
  return a;
}

TextSetter::Face& TextSetter::face_of(const Style& st) {
  std::string key = st.family + '|' + std::to_string(st.size) + '|' + std::to_string(st.weight) + (st.italic ? "i" : "");
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, st.family.c_str());
    pango_font_description_set_absolute_size(fd, st.size * PANGO_SCALE);
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(st.weight));
    pango_font_description_set_style(fd, st.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    FontRef font(pango_context_load_font(sh_.context, fd));
    pango_font_description_free(fd);
    it = fonts_.try_emplace(std::move(key), std::move(font), st.size).first;
  }
  return it->second;
}

// Where the lines of a piece would end with every long word hyphenated, found by breaking
// greedily at spaces and hyphenation points over the faces' advances (no shaping, so no
// kerning: a guess, made good by the layout). Offsets in the text without soft hyphens.
std::vector<std::size_t> TextSetter::guessed_line_ends(const Piece& piece, const std::string& plain,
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
    Face& face = face_of(r.st);
    double hyphen_w = face.advance('-');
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
      double a = face.advance(c);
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
              base_x -= face.advance(g_utf8_get_char(q));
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
              hx += face.advance(g_utf8_get_char(q));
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
          carried += face.advance(g_utf8_get_char(q));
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
LayoutRef TextSetter::hyphenated_piece_layout(const Piece& piece, const Style& par, double width, const std::string& align,
                                  double first_indent, std::vector<std::size_t>& shy) {
  std::string plain;
  std::vector<LongWord> words;
  for (const Run& r : piece.runs) {
    if (!r.field && dictionary(r.st)) find_long_words(r.text, plain.size(), words);
    plain += r.text;
  }
  shy.clear();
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
    shy = hy.shy;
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

double TextSetter::natural_width(const std::vector<Run>& runs, const Style& st) {
  return extent(runs, st, false).max;
}

namespace {

void put_bytes(std::string& key, const void* bytes, std::size_t n) { key.append(static_cast<const char*>(bytes), n); }
void put(std::string& key, double v) { put_bytes(key, &v, sizeof v); }
void put(std::string& key, int v) { put_bytes(key, &v, sizeof v); }
void put(std::string& key, bool v) { key += v ? '\1' : '\0'; }
void put(std::string& key, const std::string& v) {
  put(key, static_cast<int>(v.size()));
  key += v;
}
void put(std::string& key, const Rgb& c) {
  put(key, c.r);
  put(key, c.g);
  put(key, c.b);
}
void put(std::string& key, const Style& st) {
  put(key, st.family);
  put(key, st.size);
  put(key, st.weight);
  put(key, st.italic);
  put(key, st.underline);
  put(key, st.strike);
  put(key, st.color);
  put(key, st.lang);
  put(key, st.leading);
  put(key, st.par_space);
  put(key, st.align);
  put(key, st.hyphenate);
}

}  // namespace

std::string TextSetter::repeat_key(char what, const std::vector<Run>& runs, const Style& st,
                                   std::initializer_list<double> measure) {
  std::string key(1, what);
  put(key, st);
  for (double m : measure) put(key, m);
  put(key, static_cast<int>(runs.size()));
  for (const Run& r : runs) {
    put(key, r.text);
    put(key, r.st);
    put(key, r.field);
    put(key, r.field_fill);
  }
  return key;
}

bool TextSetter::short_text(const std::vector<Run>& runs) {
  std::size_t bytes = 0;
  for (const Run& r : runs) {
    bytes += r.text.size();
    if (bytes > kRecentBytes) return false;
  }
  return true;
}

TextSetter::Extent TextSetter::extent(const std::vector<Run>& runs, const Style& st, bool with_min) {
  if (!keep_repeats_) {
    if (!recall_short_ || runs.empty() || !short_text(runs)) return measure_extent(runs, st, with_min);
    std::string key = repeat_key('e', runs, st, {with_min ? 1.0 : 0.0});
    if (const Extent* kept = recent_extents_.find(key)) return *kept;
    return recent_extents_.keep(key, measure_extent(runs, st, with_min));
  }
  std::string key = repeat_key('e', runs, st, {with_min ? 1.0 : 0.0});
  auto kept = repeated_extents_.find(key);
  if (kept != repeated_extents_.end()) return kept->second;
  Extent e = measure_extent(runs, st, with_min);
  repeated_extents_.emplace(std::move(key), e);
  return e;
}

TextSetter::Extent TextSetter::measure_extent(const std::vector<Run>& runs, const Style& st, bool with_min) {
  Extent e;
  if (runs.empty()) return e;
  const std::size_t window = window_bytes(st);
  for (const Piece& piece : split_at_line_separators(runs)) {
    if (piece.runs.empty()) continue;
    const auto [plain, starts, fields] = join(piece);
    // A long piece is measured window by window: a line that goes on into the next window is
    // as wide as its parts in each (a window ends at a space where it can), its widest
    // unbreakable piece the widest of theirs.
    double carried = 0;
    for (std::size_t from = 0; from < plain.size();) {
      const std::size_t to = window_end(plain, from, window, fields);
      Piece sliced;
      const Piece* part = &piece;
      if (from != 0 || to != plain.size()) {
        sliced = slice(piece, starts, from, to);
        part = &sliced;
      }
      LayoutRef l = piece_layout(*part, st, -1, "left", 0);
      PangoLayoutIter* it = pango_layout_get_iter(l.get());
      bool first = true;
      do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        double line = logical.width / double(PANGO_SCALE) + (first ? carried : 0);
        first = false;
        e.max = std::max(e.max, line);
        carried = line;
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
      if (with_min) {
        LayoutRef narrow = piece_layout(*part, st, -1, "left", 0);
        pango_layout_set_wrap(narrow.get(), PANGO_WRAP_WORD);
        pango_layout_set_width(narrow.get(), 1);
        PangoRectangle logical;
        pango_layout_get_extents(narrow.get(), nullptr, &logical);
        e.min = std::max(e.min, logical.width / double(PANGO_SCALE));
      }
      from = to;
    }
  }
  e.min = std::min(e.min, e.max);
  return e;
}

namespace {

std::atomic<std::size_t> g_window_override{0};
std::atomic<bool> g_table_work_dropped{false};

// Where the character before the one at `at` starts.
std::size_t previous_char(const std::string& s, std::size_t at) {
  do --at;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80);
  return at;
}

// True when the character at `at` belongs to the cluster of the one before it, so no line
// starts there: a combining mark, a joiner or what a joiner joins, a skin tone, the line feed
// of a carriage return.
bool joins_previous(const std::string& s, std::size_t at) {
  if (at == 0 || at >= s.size()) return false;
  const gunichar c = g_utf8_get_char(s.c_str() + at);
  if (c == '\n') return s[at - 1] == '\r';
  if (g_unichar_ismark(c) || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF)) return true;
  return g_utf8_get_char(s.c_str() + previous_char(s, at)) == 0x200D;
}

// True when `gap` holds nothing but line separators.
bool only_separators(std::string_view gap) {
  for (std::size_t i = 0; i < gap.size();) {
    if (gap[i] == '\n' || gap[i] == '\r') ++i;
    else if (gap.compare(i, 3, "\u2029") == 0) i += 3;
    else return false;
  }
  return true;
}

}  // namespace

void set_layout_window(std::size_t bytes) { g_window_override = bytes; }

void set_table_work_kept(bool on) { g_table_work_dropped = !on; }

bool table_work_kept() { return !g_table_work_dropped.load(); }

bool TextSetter::recall_short_texts(bool on) {
  if (!on) {
    recent_extents_.clear();
    recent_lines_.clear();
    recent_paragraphs_.clear();
  }
  return std::exchange(recall_short_, on && table_work_kept());
}

std::size_t TextSetter::window_bytes(const Style& st) {
  if (std::size_t set = g_window_override.load()) return set;
  // A few dozen lines at a usual size; at any size far from what Pango can sum on one line
  // (no character is wider than 4 em).
  constexpr std::size_t kBytes = 2048;
  const double fit = 100000 / std::max(4 * st.size, 1.0);
  return std::clamp<std::size_t>(static_cast<std::size_t>(fit), 64, kBytes);
}

std::size_t TextSetter::window_end(const std::string& plain, std::size_t from, std::size_t window,
                                   const std::vector<std::pair<std::size_t, std::size_t>>& fields) {
  if (plain.size() - from <= window) return plain.size();
  const std::size_t aim = from + window;
  auto in_field = [&](std::size_t at) {
    auto f = std::upper_bound(fields.begin(), fields.end(), at,
                              [](std::size_t a, const std::pair<std::size_t, std::size_t>& r) { return a < r.second; });
    return f != fields.end() && f->first <= at;
  };
  for (std::size_t i = aim; i > from + window / 2; --i)
    if (plain[i - 1] == ' ' && !in_field(i - 1) && !joins_previous(plain, i)) return i;
  std::size_t at = aim;
  while (at > from && (static_cast<unsigned char>(plain[at]) & 0xC0) == 0x80) --at;
  std::size_t boundary = at;
  for (int back = 0; boundary > from && joins_previous(plain, boundary) && back < 32; ++back)
    boundary = previous_char(plain, boundary);
  if (boundary > from && !joins_previous(plain, boundary)) return boundary;
  if (at > from) return at;
  return from + static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(plain[from])]);
}

std::size_t TextSetter::field_span(const std::vector<std::pair<std::size_t, std::size_t>>& fields, std::size_t from) {
  auto first = std::lower_bound(fields.begin(), fields.end(), from,
                                [](const std::pair<std::size_t, std::size_t>& f, std::size_t at) { return f.first < at; });
  if (fields.end() - first <= kFieldsPerWindow) return std::numeric_limits<std::size_t>::max();
  return std::max(first[kFieldsPerWindow].first - from, kShortestSpan);
}

TextSetter::Joined TextSetter::join(const Piece& piece) {
  Joined out;
  for (const Run& r : piece.runs) {
    out.starts.push_back(out.plain.size());
    if (r.field && !r.text.empty()) out.fields.emplace_back(out.plain.size(), out.plain.size() + r.text.size());
    out.plain += r.text;
  }
  return out;
}

TextSetter::Piece TextSetter::slice(const Piece& piece, const std::vector<std::size_t>& starts, std::size_t from,
                                    std::size_t to) {
  Piece out;
  std::size_t k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin());
  for (k = k ? k - 1 : 0; k < piece.runs.size() && starts[k] < to; ++k) {
    const Run& r = piece.runs[k];
    const std::size_t a = std::max(from, starts[k]), b = std::min(to, starts[k] + r.text.size());
    if (b > a) out.runs.push_back(Run{r.text.substr(a - starts[k], b - a), r.st, r.field, r.field_fill});
  }
  return out;
}

// Pango breaks greedily, so hyphenated line ends can pile up. At most two lines in a row end
// with a hyphen: the break point of a third is taken away (no break is allowed between its soft
// hyphen and the character after it; the text stays as it is, so the soft hyphens are where
// they were and every character keeps its face) and the text laid out again. Pango then breaks
// that line at the last break point before, which is the word's soft hyphen before, and so on
// back to a space: the soft hyphens of the word up to the line end are taken away at once, not
// one layout each (a word of a hundred syllables cost a hundred layouts of its window).
int TextSetter::limit_hyphen_runs(PangoLayout* layout, int run_before) {
  const char* text = pango_layout_get_text(layout);
  const std::size_t size = std::strlen(text);
  auto ends_with_hyphen = [&](std::size_t end) { return end >= 2 && end <= size && std::memcmp(text + end - 2, "\u00ad", 2) == 0; };
  int index = -1;
  std::size_t line_start = 0, cut = 0;  // the third line in a row that ends with a hyphen
  int run = run_before;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    ++index;
    const std::size_t end = static_cast<std::size_t>(line->start_index + line->length);
    run = ends_with_hyphen(end) ? run + 1 : 0;
    if (run > 2) {
      line_start = static_cast<std::size_t>(line->start_index);
      cut = end;
      break;
    }
  }
  if (!cut) return -1;
  for (int round = 0; round < 100 && cut > line_start && ends_with_hyphen(cut); ++round) {
    int count = 0;
    const PangoLogAttr* breaks = pango_layout_get_log_attrs_readonly(layout, &count);
    PangoAttrList* attrs = pango_layout_get_attributes(layout);
    attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
    // Back from the line end over the break points that follow a soft hyphen.
    std::size_t at = cut;
    auto ci = static_cast<int>(g_utf8_pointer_to_offset(text, text + at));
    while (at > line_start && ends_with_hyphen(at)) {
      const std::size_t next = at < size ? at + static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[at])]) : at;
      add_attr(attrs, pango_attr_allow_breaks_new(FALSE), at - 2, next);
      do {
        at = static_cast<std::size_t>(g_utf8_prev_char(text + at) - text);
        --ci;
      } while (at > line_start && !(ci < count && breaks[ci].is_line_break));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    count_laid_out(size);
    auto* line = pango_layout_get_line_readonly(layout, index);
    if (!line) break;
    cut = static_cast<std::size_t>(line->start_index + line->length);
  }
  return index;
}

void TextSetter::lost_text(const std::string& why) {
  const std::string message = "a paragraph could not be set whole: " + why;
  if (std::find(errors_.begin(), errors_.end(), message) == errors_.end()) errors_.push_back(message);
}

// Lays out a paragraph of runs as line items, one layout per piece between line separators.
void TextSetter::paragraph(const std::vector<Run>& runs, const Style& st, double x, double w, Flow& out,
               double first_indent, bool keep_with_next) {
  if (runs.empty()) return;
  if (!keep_repeats_) {
    auto direct = [&] {
      paragraph_lines(runs, st, x, w, first_indent, keep_with_next, [&](Item&& item) { out.push(std::move(item)); });
    };
    if (!recall_short_ || !short_text(runs)) return direct();
    std::string key = repeat_key('p', runs, st, {x, w, first_indent, keep_with_next ? 1.0 : 0.0});
    const std::vector<Item>* kept = recent_lines_.find(key);
    if (!kept) {
      if (!recent_paragraphs_.find(key)) {
        recent_paragraphs_.keep(key, 1);
        return direct();
      }
      std::vector<Item> lines;
      paragraph_lines(runs, st, x, w, first_indent, keep_with_next, [&](Item&& item) { lines.push_back(std::move(item)); });
      kept = &recent_lines_.keep(key, std::move(lines));
    }
    for (const Item& item : *kept) out.push(Item(item));
    return;
  }
  std::string key = repeat_key('p', runs, st, {x, w, first_indent, keep_with_next ? 1.0 : 0.0});
  auto kept = repeated_lines_.find(key);
  if (kept == repeated_lines_.end()) {
    std::vector<Item> lines;
    paragraph_lines(runs, st, x, w, first_indent, keep_with_next, [&](Item&& item) { lines.push_back(std::move(item)); });
    // Kept from its second time on: a line met once (one page's number) holds no layout.
    if (met_once_.insert(key).second) {
      for (Item& item : lines) out.push(std::move(item));
      return;
    }
    kept = repeated_lines_.emplace(std::move(key), std::move(lines)).first;
  }
  for (const Item& item : kept->second) out.push(Item(item));
}

void TextSetter::paragraph_lines(const std::vector<Run>& runs, const Style& st, double x, double w,
                                 double first_indent, bool keep_with_next, const std::function<void(Item&&)>& emit) {
  struct LineBox {
    double lx, ly, lh, baseline;
    bool hyphen;
    LayoutRef layout;
    PangoLayoutLine* line;
  };
  const double pitch = (0.65 + st.leading) * st.size;
  auto item_of = [&](const LineBox& lb, std::size_t i, std::size_t total) {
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
    if ((i == 0 && total >= 2) || (i + 2 == total && total >= 3)) item.keep_next = true;
    if (i + 1 == total && keep_with_next) item.keep_next = true;
    // A word broken at a line end is never split across two pages.
    if (lb.hyphen) item.keep_next = true;
    return item;
  };
  // The last two lines wait for the next: whether a line is a paragraph's last but one is
  // known only once the lines after it are.
  constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
  std::deque<LineBox> waiting;
  std::size_t emitted = 0;
  auto add = [&](LineBox lb) {
    waiting.push_back(std::move(lb));
    if (waiting.size() <= 2) return;
    emit(item_of(waiting.front(), emitted++, kUnknown));
    waiting.pop_front();
  };
  const std::size_t window = window_bytes(st);
  const double width = std::max(w, 1.0);
  for (const Piece& piece : split_at_line_separators(runs)) {
    const auto [plain, starts, fields] = join(piece);
    int hyphen_run = 0;  // lines in a row kept so far that end with a hyphen
    std::size_t span = window;  // the bytes of the next window
    bool widen = false;  // the last window, cut short before its field boxes, held one line
    for (std::size_t from = 0;;) {
      stop_point();
      const std::size_t bound = widen ? span : std::min(span, field_span(fields, from));
      const std::size_t to = window_end(plain, from, bound, fields);
      const bool last_window = to == plain.size();
      Piece sliced;
      const Piece* part = &piece;
      if (from != 0 || !last_window) {
        sliced = slice(piece, starts, from, to);
        part = &sliced;
      }
      // A window that starts inside a line of the text has no first line: a first-line indent
      // is not its own, and a hanging indent moves all its lines.
      const bool opens_line = from == 0 || plain[from - 1] == '\n' || plain[from - 1] == '\r' ||
                              (from >= 3 && plain.compare(from - 3, 3, "\u2029") == 0);
      const double indent = opens_line ? first_indent : 0;
      const double shift = !opens_line && first_indent < 0 ? -first_indent : 0;
      const double measure = std::max(width - shift, 1.0);
      std::vector<std::size_t> shy;
      LayoutRef layout = hyphenated_piece_layout(*part, st, measure, st.align, indent, shy);
      const int cut_line = limit_hyphen_runs(layout.get(), hyphen_run);
      std::vector<LineBox> lines;
      std::vector<std::size_t> line_starts;  // in `plain`, from the window's start
      PangoLayoutIter* it = pango_layout_get_iter(layout.get());
      const char* text = pango_layout_get_text(layout.get());
      const std::size_t text_len = std::strlen(text);
      std::size_t expected = 0;  // where the next line must start for no text to be left out
      bool overflow = false;
      do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        const std::size_t start = static_cast<std::size_t>(line->start_index);
        const std::size_t end = start + static_cast<std::size_t>(line->length);
        bool hyphen = end >= 2 && end <= text_len && std::memcmp(text + end - 2, "\u00ad", 2) == 0;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        // What was set against what will be drawn: the line's advances, summed wide, are the
        // width Pango gives the line unless its 32-bit sums overflowed, and then its glyphs
        // are drawn over one another or off the page.
        std::int64_t advances = 0;
        for (GSList* r = line->runs; r; r = r->next) {
          const PangoGlyphString* glyphs = static_cast<PangoGlyphItem*>(r->data)->glyphs;
          for (int g = 0; g < glyphs->num_glyphs; ++g) advances += glyphs->glyphs[g].geometry.width;
        }
        if (std::llabs(advances - logical.width) > PANGO_SCALE) overflow = true;
        if (start < expected) overflow = true;
        // A paragraph separator between two lines is the layout's, not a line's.
        if (start > expected && !only_separators(std::string_view(text + expected, start - expected))) overflow = true;
        expected = std::max(expected, end);
        double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE);
        lines.push_back({logical.x / double(PANGO_SCALE) + shift, logical.y / double(PANGO_SCALE),
                         logical.height / double(PANGO_SCALE), baseline, hyphen, layout, line});
        const std::size_t inserted = static_cast<std::size_t>(std::lower_bound(shy.begin(), shy.end(), start) - shy.begin());
        line_starts.push_back(start - 2 * inserted);
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
      if (expected < text_len && !only_separators(std::string_view(text + expected, text_len - expected))) overflow = true;
      if (overflow) lost_text("its lines do not hold all of its text (it is wider than a layout can measure)");
      // Every line but the one that holds the window's end is the piece's own; that one is set
      // again from its start in the next window. A window of one line (text that takes no room)
      // ends a line where it ends. Past a line whose hyphen was taken away, the next window
      // starts after it: as long as hyphens pile up, windows of a few lines, so that no text
      // is laid out many times over; they grow again once a window goes without.
      std::size_t keep = lines.size();
      std::size_t next_from = to;
      bool done = last_window;
      const auto cut = static_cast<std::size_t>(cut_line);
      if (cut_line >= 0 && cut + 1 < lines.size() && line_starts[cut + 1] > 0) {
        keep = cut + 1;
        next_from = from + line_starts[cut + 1];
        done = false;
        span = std::clamp(line_starts[cut + 1] * (keep + 3) / keep, std::min(kShortestSpan, window), window);
      } else if (!last_window && lines.size() < 2 && bound < window) {
        span = window;  // a short window that held one line says nothing of where it ends
        widen = true;
        continue;
      } else {
        widen = false;
        if (!last_window && lines.size() >= 2 && line_starts.back() > 0) {
          keep = lines.size() - 1;
          next_from = from + line_starts.back();
        }
        span = std::min(window, 2 * span);
      }
      for (std::size_t i = 0; i < keep; ++i) {
        hyphen_run = lines[i].hyphen ? hyphen_run + 1 : 0;
        add(std::move(lines[i]));
      }
      if (done) break;
      from = next_from;
    }
  }
  const std::size_t total = emitted + waiting.size();
  for (; !waiting.empty(); waiting.pop_front()) emit(item_of(waiting.front(), emitted++, total));
}

}  // namespace pendrel::typeset
