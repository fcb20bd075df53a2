// Inline text: runs of styled text set as Pango layouts, long words hyphenated where a line
// can end, and paragraphs cut into line items.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <hb.h>
#include <pango/pangocairo.h>

#include "lib/typeset/display.h"
#include "lib/typeset/fonts.h"
#include "lib/typeset/hyphenate.h"

namespace pendrel::typeset {

// A stretch of inline text in one style.
struct Run {
  std::string text;
  Style st;
  bool field = false;  // a field box: one unbreakable unit, no hyphen inside
  Rgb field_fill;
};

// See set_table_work_kept (engine.h).
bool table_work_kept();

// Sets the inline text of one render (it keeps what it learns for the render's length: the
// hyphenated words, the faces).
class TextSetter {
 public:
  // A paragraph that could not be set whole adds its message to `errors`.
  TextSetter(Shared& shared, std::vector<std::string>& errors) : sh_(shared), errors_(errors) {}

  // The soft hyphens of a paragraph's layout. Only the long words that can end a line get
  // them (`chosen`, keyed by where the word starts in the runs' text without soft hyphens, and
  // kept with their hyphenated form from one layout of the paragraph to the next); `shy` gets
  // where each soft hyphen went in the layout's text.
  struct Hyphens {
    std::map<std::size_t, std::string> chosen;
    std::vector<std::size_t> shy;
  };

  // A Pango layout of inline runs, with the soft hyphens of `hy` when given. width < 0: no
  // wrapping (natural width).
  LayoutRef build_layout(const std::vector<Run>& runs, const Style& par, double width,
                         const std::string& align, double first_indent, Hyphens* hy = nullptr);

  double natural_width(const std::vector<Run>& runs, const Style& st);

  // The width runs need: `max` set on one line, `min` (when asked) the widest piece that
  // cannot be broken, a word without its hyphenation points or a field box.
  struct Extent {
    double min = 0, max = 0;
  };
  Extent extent(const std::vector<Run>& runs, const Style& st, bool with_min);

  // Lays out a paragraph of runs as line items, one layout per piece between line separators,
  // or per window of a long piece (see window_end).
  void paragraph(const std::vector<Run>& runs, const Style& st, double x, double w, Flow& out,
                 double first_indent, bool keep_with_next);

  // The running header and footer are set again for every page, though most of their lines
  // are the same on each (only the page's number changes). While on, a paragraph or an extent
  // asked for a second time with the same runs, style and measure is given as it came the
  // first time: such a line is laid out twice in all, whatever the page count (its layouts
  // are kept for the rest of the render; a line met once keeps nothing but its key).
  void keep_repeats(bool on) { keep_repeats_ = on; }

  // See Recent: on while a table's cells are measured and set (answers what it was); what was
  // kept is let go when it is turned off.
  bool recall_short_texts(bool on);

 private:
  HyphenDict* dictionary(const Style& st) const;

  // A long word with its soft hyphens, from the render's own memory of the words it has met
  // (a document repeats its words: names, terms, the same clauses).
  const std::string& hyphenated_word(HyphenDict* dict, std::string_view word);

  // Appends a run's text, with the soft hyphens of its chosen words.
  void append_run_text(const Run& r, std::size_t base, Hyphens* hy, std::string& text);

  static void add_attr(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t end);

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
  static std::vector<Piece> split_at_line_separators(const std::vector<Run>& runs);
  // A piece's runs joined into one text: where each run begins in it, and the byte ranges of
  // its field boxes (in order), as window_end and slice take them.
  struct Joined {
    std::string plain;
    std::vector<std::size_t> starts;
    std::vector<std::pair<std::size_t, std::size_t>> fields;
  };
  static Joined join(const Piece& piece);

  // The bytes of a piece laid out in one layout at most (see window_end), for text of `st`.
  static std::size_t window_bytes(const Style& st);
  // The fewest bytes of a window set while hyphens pile up (see paragraph_lines).
  static constexpr std::size_t kShortestSpan = 256;

  // Where the window of `plain` (a piece's text) that starts at `from` ends: the piece's end
  // when the rest fits in `window` bytes; else after the last space in the window's second half
  // outside a field box (`fields`: their byte ranges, in order), else at the last boundary of a
  // character cluster, as a browser breaks a word that has no break point; a cluster longer
  // than a line could ever hold is cut between its characters. Pango breaks a line at the
  // last break point that fits, so every line of a window but the one holding its end is the
  // line the piece laid out whole would have: those are kept, and the next window starts
  // where that last line did. A piece laid out whole costs Pango more than its length (it
  // walks from the start of a line's item for each break it tries, each attribute range
  // splits an item, one cluster is measured character by character), and its advances are
  // summed in 32 bits: past about two million points a paragraph lost its lines.
  static std::size_t window_end(const std::string& plain, std::size_t from, std::size_t window,
                                const std::vector<std::pair<std::size_t, std::size_t>>& fields);
  // A window holds at most kFieldsPerWindow field boxes: Pango walks to each attribute range
  // from the start of the layout's text to find where breaks are not allowed, and goes through
  // the ranges from the first for each run of a line, so a layout of many field boxes costs
  // their number times its length. The bytes from `from` to the box past that many (never fewer
  // than kShortestSpan); the largest size_t when no more boxes follow. `fields` as join gives.
  static constexpr std::ptrdiff_t kFieldsPerWindow = 32;
  static std::size_t field_span(const std::vector<std::pair<std::size_t, std::size_t>>& fields, std::size_t from);
  // The runs of `piece` between byte `from` and `to` of its text; `starts` holds where each run
  // begins.
  static Piece slice(const Piece& piece, const std::vector<std::size_t>& starts, std::size_t from, std::size_t to);

  // A layout of one piece of a paragraph (split_at_line_separators).
  LayoutRef piece_layout(const Piece& piece, const Style& par, double width, const std::string& align,
                         double first_indent, Hyphens* hy = nullptr);

  struct FontUnref {
    void operator()(PangoFont* f) const { g_object_unref(f); }
  };
  using FontRef = std::unique_ptr<PangoFont, FontUnref>;

  // A face of a style at its size, for advances. The guess of the line ends asks for the
  // advance of every character of every paragraph, a few times each: the advances of the
  // first characters (Latin text, its punctuation) are kept once asked.
  class Face {
   public:
    Face(FontRef font, double size);
    // The advance of a character, in points; a character the face lacks (or no face at all)
    // counts half an em.
    double advance(gunichar c);

   private:
    double measure(gunichar c) const;

    FontRef font_;
    hb_font_t* hb_ = nullptr;  // null when no face loads
    double size_ = 0;
    std::array<double, 0x250> kept_;  // NaN: not asked yet
  };

  // The face of a style.
  Face& face_of(const Style& st);

  // Where the lines of a piece would end with every long word hyphenated, found by breaking
  // greedily at spaces and hyphenation points over the faces' advances (no shaping, so no
  // kerning: a guess, made good by the layout). Offsets in the text without soft hyphens.
  std::vector<std::size_t> guessed_line_ends(const Piece& piece, const std::string& plain,
                                             const std::vector<LongWord>& words, double width, double first_indent,
                                             std::vector<std::size_t>& choose);

  // Lays out a piece of a paragraph with soft hyphens in the long words that can end a line,
  // and only those: the words a guess of the line ends breaks (or nearly), and, where a line
  // ends elsewhere than guessed, the words next to that end (the first of the next line, which
  // a hyphen could pull back, and the last of the line), laying the piece out again. Pango
  // breaks a line at the last break point that fits, so the lines are those it would break
  // with every long word hyphenated. `shy` gets where each soft hyphen went in the layout's
  // text.
  LayoutRef hyphenated_piece_layout(const Piece& piece, const Style& par, double width, const std::string& align,
                                    double first_indent, std::vector<std::size_t>& shy);


  // Pango breaks greedily, so hyphenated line ends can pile up. At most two lines in a row end
  // with a hyphen: the break point of the first third is taken away and the text laid out
  // again. Answers that line's index (-1: none was): the lines up to it are the piece's own,
  // those after it may have moved onto words left without hyphens, and are set anew from where
  // it ends. `run_before`: the lines in a row ending with a hyphen just before the layout's
  // first (a window of a long piece goes on from the lines before it).
  static int limit_hyphen_runs(PangoLayout* layout, int run_before);

  // The line items of a paragraph (see paragraph), handed to `emit` as they are set: the lines
  // of a long paragraph are drawn and let go while the rest is laid out.
  void paragraph_lines(const std::vector<Run>& runs, const Style& st, double x, double w, double first_indent,
                       bool keep_with_next, const std::function<void(Item&&)>& emit);
  // Reports a paragraph whose lines do not hold its whole text as Pango measured it.
  void lost_text(const std::string& why);
  Extent measure_extent(const std::vector<Run>& runs, const Style& st, bool with_min);

  // What a paragraph or an extent is set from, as bytes (the key of a repeat).
  static std::string repeat_key(char what, const std::vector<Run>& runs, const Style& st,
                                std::initializer_list<double> measure);

  // The texts of a table's cells come back row after row (the same clients, kinds of work,
  // figures), each measured for the columns and then set at the column's measure. While on, a
  // short text (at most kRecentBytes) is measured once and its extent given again while it is
  // among the last ones met, and likewise its lines from the second time they are set with
  // the same style and measure (a text met once, a date, keeps no layout): each kept in two
  // generations of at most `cap` entries, the older dropped when the newer is full, so that
  // memory stays bounded whatever the number of rows.
  static constexpr std::size_t kRecentBytes = 256;
  static bool short_text(const std::vector<Run>& runs);
  template <typename V>
  class Recent {
   public:
    explicit Recent(std::size_t cap) : cap_(cap) {}
    // The value kept for `key`, or null.
    const V* find(const std::string& key) {
      if (auto it = now_.find(key); it != now_.end()) return &it->second;
      auto old = before_.find(key);
      if (old == before_.end()) return nullptr;
      V value = std::move(old->second);
      before_.erase(old);
      return &keep(key, std::move(value));
    }
    void clear() {
      now_.clear();
      before_.clear();
    }
    const V& keep(const std::string& key, V value) {
      if (now_.size() >= cap_) {
        before_ = std::move(now_);
        now_.clear();
      }
      return now_.insert_or_assign(key, std::move(value)).first->second;
    }

   private:
    std::size_t cap_;
    std::unordered_map<std::string, V> now_, before_;
  };

  Shared& sh_;
  std::vector<std::string>& errors_;
  bool keep_repeats_ = false;
  std::unordered_set<std::string> met_once_;
  std::unordered_map<std::string, std::vector<Item>> repeated_lines_;
  std::unordered_map<std::string, Extent> repeated_extents_;
  Recent<Extent> recent_extents_{2048};
  Recent<std::vector<Item>> recent_lines_{256};
  Recent<char> recent_paragraphs_{4096};  // the keys of the paragraphs met, with or without their lines
  bool recall_short_ = false;
  std::unordered_map<std::string, std::string> hyphenated_words_;
  std::unordered_map<std::string, Face> fonts_;
};

}  // namespace pendrel::typeset
