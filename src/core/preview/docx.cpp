/*
 * Turns the bytes of a Word file into a bounded list of paragraph and table blocks, and that list
 * into JSON. The styles and the numbering are boiled down to lookup maps first; the main document
 * is then parsed and walked once, in document order, with those maps at hand. The walk carries
 * state from paragraph to paragraph: list counters, totals of characters and blocks, and the flag
 * for content left out. Each paragraph must therefore be converted once and in order, or list
 * numbers and limits go wrong. A main part that is absent, or a part that cannot be parsed, ends
 * in a validation error.
 */
#include "core/preview/docx.h"

#include <memory>

#include <zip.h>

#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"

namespace pendrel::preview {

namespace {

constexpr std::uint32_t kNone = XmlTree::kNone;

AppError not_word() { return AppError::validation("not a Word document"); }

// Discards instead of closing: the archive is only read, so there are no changes to write back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The text of one entry, nullopt when it is absent or cannot be opened.
std::optional<std::string> read_docx_part(zip_t* archive, const char* name) {
  const zip_int64_t index = zip_name_locate(archive, name, 0);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  // The size the archive states is checked before any content is read. A part of exactly
  // 67,108,864 bytes passes; one byte more is refused.
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kDocxMaxPartBytes) {
    throw AppError::validation("document too large to preview");
  }
  std::string text;
  if ((st.valid & ZIP_STAT_SIZE) != 0) text.reserve(static_cast<std::size_t>(st.size));
  char buffer[65536];
  // Bounds the read even when the archive states no size: `want` shrinks to the room left, so
  // `text` cannot grow past the limit.
  while (text.size() < kDocxMaxPartBytes) {
    const zip_uint64_t want = std::min<zip_uint64_t>(sizeof buffer, kDocxMaxPartBytes - text.size());
    const zip_int64_t got = zip_fread(file.get(), buffer, want);
    if (got < 0) throw not_word();
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Later steps count and cut characters by their lead bytes, which works only on valid UTF-8.
  if (!util::is_valid_utf8(text)) throw not_word();
  return text;
}

// Hands the parser the limits on nodes and nesting, and turns a refusal into the same error
// whichever part is being read.
XmlTree parse_docx_xml(std::string_view text) {
  std::optional<XmlTree> tree = XmlTree::parse(text, kWordNamespace, {kDocxMaxXmlNodes, kDocxMaxXmlDepth});
  if (!tree) throw not_word();
  return std::move(*tree);
}

// The first body element in document order.
std::uint32_t find_body(const XmlTree& tree) {
  // Passing true enters every node, so the body is found at whatever depth it sits.
  for (std::uint32_t n = tree.root(); n != kNone; n = tree.next_in(tree.root(), n, true)) {
    if (tree.is_word(n, "body")) return n;
  }
  return kNone;
}

// Changes only A to Z, so the bytes of multi-byte characters pass through untouched and the locale
// plays no part.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Nullopt covers three cases alike: no node `n`, no such child, or a child without the attribute.
// Callers can chain lookups without testing each step.
std::optional<std::string_view> child_val(const XmlTree& tree, std::uint32_t n, std::string_view child) {
  if (n == kNone) return std::nullopt;
  const std::uint32_t c = tree.word_child(n, child);
  if (c == kNone) return std::nullopt;
  return tree.attribute(c, "val");
}

std::uint64_t count_chars(std::string_view text) { return util::count_chars(text); }

// One pass over one document. It keeps a reference to the tree, which must outlive it, and its
// counters are never reset, so an object serves a single document.
class Walk {
 public:
  Walk(const XmlTree& tree, StyleHeadings styles, StyleLists style_lists, NumberingFormats numbering)
      : tree_(tree),
        styles_(std::move(styles)),
        style_lists_(std::move(style_lists)),
        numbering_(std::move(numbering)) {}

  // The blocks of the body (or of a content control inside it), in document order.
  void walk_blocks(std::uint32_t container, std::vector<PreviewBlock>& out) {
    std::uint32_t n = tree_.first_child(container);
    while (n != kNone) {
      // Reaching a limit is not yet a loss: the flag is set only if a paragraph or table is still
      // to come. Trailing section properties, for example, leave it false.
      if (exceeded()) {
        if (blocks_remain(container, n)) truncated_ = true;
        return;
      }
      bool descend = false;
      if (tree_.is_word(n, "p")) {
        PreviewBlock block;
        block.paragraph = convert_paragraph(n);
        out.push_back(std::move(block));
      } else if (tree_.is_word(n, "tbl")) {
        PreviewBlock block;
        block.is_table = true;
        block.table = build_table(n);
        // The table counts on top of its paragraphs, which convert_paragraph has already counted:
        // a table with four paragraphs adds five.
        ++blocks_;
        out.push_back(std::move(block));
      } else if (is_block_container(n)) {
        descend = true;
      }
      // With `descend` false the inside of the node is skipped, so the paragraphs of a table are
      // not met again as blocks of the body.
      n = tree_.next_in(container, n, descend);
    }
  }

  bool truncated() const { return truncated_; }

 private:
  // The two tests differ: characters stop the walk on reaching 2,000,000, blocks only on passing
  // 20,000, so a 20,001st block is still converted.
  bool exceeded() const { return chars_ >= kDocxMaxTextChars || blocks_ > kDocxMaxBlocks; }

  bool is_block_container(std::uint32_t n) const {
    return tree_.is_word(n, "sdt") || tree_.is_word(n, "sdtContent") || tree_.is_word(n, "customXml");
  }

  // Whether the walk of `container` would still show a paragraph or a table from `from` on.
  bool blocks_remain(std::uint32_t container, std::uint32_t from) const {
    // Descends by the same rule as walk_blocks. If the two drifted apart, the flag would report
    // content that is never shown, or miss some that is.
    for (std::uint32_t n = from; n != kNone;) {
      if (tree_.is_word(n, "p") || tree_.is_word(n, "tbl")) return true;
      n = tree_.next_in(container, n, is_block_container(n));
    }
    return false;
  }

  // `customXml` is not entered here, though walk_blocks enters it, so paragraphs wrapped in it
  // inside a cell are not shown. walk_cell and paragraphs_remain must go on sharing this rule.
  bool cell_descends(std::uint32_t n) const {
    return tree_.is_word(n, "tbl") || tree_.is_word(n, "tr") || tree_.is_word(n, "tc") || tree_.is_word(n, "sdt") ||
           tree_.is_word(n, "sdtContent");
  }

  bool paragraphs_remain(std::uint32_t cell, std::uint32_t from) const {
    for (std::uint32_t n = from; n != kNone;) {
      if (tree_.is_word(n, "p")) return true;
      n = tree_.next_in(cell, n, cell_descends(n));
    }
    return false;
  }

  DocTable build_table(std::uint32_t tbl) {
    DocTable table;
    for (std::uint32_t tr = tree_.first_child(tbl); tr != kNone; tr = tree_.next_sibling(tr)) {
      if (!tree_.is_word(tr, "tr")) continue;
      if (exceeded()) {
        // The limit was reached in an earlier row: this one is left out.
        if (paragraphs_remain(tbl, tr)) truncated_ = true;
        break;
      }
      std::vector<std::vector<DocParagraph>> row;
      for (std::uint32_t tc = tree_.first_child(tr); tc != kNone; tc = tree_.next_sibling(tc)) {
        if (!tree_.is_word(tc, "tc")) continue;
        std::vector<DocParagraph> cell;
        // When the limit is reached within a row, its later cells come back empty but are still
        // added, so the row keeps its number of cells.
        walk_cell(tc, cell);
        row.push_back(std::move(cell));
      }
      table.rows.push_back(std::move(row));
    }
    return table;
  }

  // The paragraphs under a cell, nested tables flattened in document order. The limits hold
  // here as in the body: once passed, the rest of the cell is left out.
  void walk_cell(std::uint32_t cell, std::vector<DocParagraph>& out) {
    std::uint32_t n = tree_.first_child(cell);
    while (n != kNone) {
      if (exceeded()) {
        if (paragraphs_remain(cell, n)) truncated_ = true;
        return;
      }
      bool descend = false;
      if (tree_.is_word(n, "p")) {
        out.push_back(convert_paragraph(n));
      } else {
        // A nested table, row or cell is entered instead of becoming a block of its own, which is
        // what flattens it.
        descend = cell_descends(n);
      }
      n = tree_.next_in(cell, n, descend);
    }
  }

  // Has side effects: paragraph_list advances a list counter and collect_runs adds to the
  // character total. A paragraph without text still counts as a block, and still takes a number if
  // it is a list item.
  DocParagraph convert_paragraph(std::uint32_t p) {
    DocParagraph para;
    const std::uint32_t ppr = tree_.word_child(p, "pPr");
    if (ppr != kNone) {
      para.heading = paragraph_heading(ppr);
      const std::optional<std::string_view> jc = child_val(tree_, ppr, "jc");
      // An empty optional never equals a text, so a missing `jc`, like a value not named here such
      // as "start", keeps the default "left".
      if (jc == "center") {
        para.align = "center";
      } else if (jc == "right" || jc == "end") {
        para.align = "right";
      } else if (jc == "both" || jc == "distribute") {
        para.align = "justify";
      }
      para.list = paragraph_list(ppr);
    }
    collect_runs(p, para.runs);
    ++blocks_;
    return para;
  }

  // The style wins: one mapped to heading 2 gives 2 even when the paragraph itself says
  // `outlineLvl` 0. The paragraph's own value counts only when it names no style or one that is
  // not in the map.
  std::uint8_t paragraph_heading(std::uint32_t ppr) const {
    if (std::optional<std::string_view> style = child_val(tree_, ppr, "pStyle")) {
      auto it = styles_.find(std::string(*style));
      if (it != styles_.end()) return it->second;
    }
    const std::optional<std::string_view> outline = child_val(tree_, ppr, "outlineLvl");
    if (!outline) return 0;
    const std::optional<std::uint8_t> level = read_small_number(*outline);
    if (!level || *level >= 9) return 0;
    // Outline levels count from 0 and headings from 1: 0 to 4 become 1 to 5, while 5 to 8 all
    // become 6.
    return *level <= 4 ? static_cast<std::uint8_t>(*level + 1) : 6;
  }

  std::optional<DocList> paragraph_list(std::uint32_t ppr) {
    // A list style ("List Number", "List Bullet") carries the list reference for its
    // paragraphs; the paragraph's own numPr overrides it, or only its level.
    const StyleList* styled = nullptr;
    if (std::optional<std::string_view> style = child_val(tree_, ppr, "pStyle")) {
      if (auto it = style_lists_.find(std::string(*style)); it != style_lists_.end()) styled = &it->second;
    }
    const std::uint32_t numpr = tree_.word_child(ppr, "numPr");
    if (numpr == kNone && styled == nullptr) return std::nullopt;
    std::optional<std::string_view> num_id;
    if (numpr != kNone) num_id = child_val(tree_, numpr, "numId");
    if (!num_id && styled != nullptr) num_id = styled->num_id;
    // The id "0" means no list, so a paragraph can opt out of the list its style would give it.
    if (!num_id || *num_id == "0") return std::nullopt;
    std::uint8_t level = styled != nullptr ? styled->level : 0;
    if (std::optional<std::string_view> ilvl = numpr != kNone ? child_val(tree_, numpr, "ilvl") : std::nullopt) {
      // A level that cannot be read becomes 0, not the level of the style.
      level = read_small_number(*ilvl).value_or(0);
    }
    if (level > 8) level = 8;
    bool ordered = false;
    const std::string id(*num_id);
    // An unknown id or level leaves `ordered` false; the paragraph is still a list item and still
    // takes a number.
    if (auto formats = numbering_.find(id); formats != numbering_.end()) {
      if (auto entry = formats->second.find(level); entry != formats->second.end()) ordered = entry->second;
    }
    // Counters are kept per numbering id, so plain paragraphs between items do not restart a list.
    // Dropping the deeper levels first makes a sublist start over under each new parent: items at
    // levels 0, 0, 1, 1, 0, 1 get 1, 2, 1, 2, 3, 1. A level not yet in the map starts at zero, so
    // its first number is 1.
    auto& levels = counters_[id];
    levels.erase(levels.upper_bound(level), levels.end());
    const std::uint32_t number = ++levels[level];
    return DocList{level, ordered, number};
  }

  // A property without a value is on, so a bare `b` means bold. The value "none" serves underline,
  // where a value such as "single" turns it on.
  static bool run_toggle(const XmlTree& tree, std::uint32_t rpr, std::string_view property) {
    if (rpr == kNone) return false;
    const std::uint32_t c = tree.word_child(rpr, property);
    if (c == kNone) return false;
    const std::optional<std::string_view> val = tree.attribute(c, "val");
    if (!val) return true;
    return !(*val == "0" || *val == "off" || *val == "none" || *val == "false");
  }

  void add_run(std::vector<DocRun>& runs, std::string text, bool bold, bool italic, bool underline) {
    if (text.empty()) return;
    // The character limit holds inside a paragraph too: a run that would pass it is cut on a
    // character boundary, and the walk stops after it.
    const std::uint64_t room = chars_ >= kDocxMaxTextChars ? 0 : kDocxMaxTextChars - chars_;
    const std::uint64_t count = count_chars(text);
    if (count > room) {
      std::size_t end = 0;
      // Bytes of the form 10xxxxxx continue a character and are not counted, so the loop can stop
      // only on a lead byte. With room for 2 characters in "aéb", it passes "a" and both bytes of
      // "é" and stops at "b", leaving 3 bytes.
      for (std::uint64_t seen = 0; end < text.size(); ++end) {
        if ((static_cast<std::uint8_t>(text[end]) & 0xC0) != 0x80 && seen++ == room) break;
      }
      text.resize(end);
      truncated_ = true;
      // One past the limit marks a cut inside a paragraph and tells collect_runs to stop. A total
      // of exactly the limit lets it go on, so a later run with text gets here with no room left
      // and sets the flag.
      chars_ = kDocxMaxTextChars + 1;
      if (text.empty()) return;
    } else {
      chars_ += count;
    }
    if (!runs.empty() && runs.back().bold == bold && runs.back().italic == italic && runs.back().underline == underline) {
      runs.back().text += text;
    } else {
      runs.push_back(DocRun{std::move(text), bold, italic, underline});
    }
  }

  void collect_runs(std::uint32_t top, std::vector<DocRun>& runs) {
    std::uint32_t n = tree_.first_child(top);
    while (n != kNone) {
      if (chars_ > kDocxMaxTextChars) return;  // cut inside this paragraph (add_run)
      bool descend = false;
      if (!tree_.is_element(n)) {
        // text between elements is not shown
      } else if (tree_.is_word(n, "r")) {
        const std::uint32_t rpr = tree_.word_child(n, "rPr");
        std::string text;
        for (std::uint32_t c = tree_.first_child(n); c != kNone; c = tree_.next_sibling(c)) {
          // A character takes at most four bytes, so more than 8,000,000 bytes must be more than
          // 2,000,000 characters. add_run then still cuts the text and sets the flag.
          if (text.size() > 4 * kDocxMaxTextChars) break;  // more than the limit can show
          if (tree_.is_word(c, "t")) {
            const std::uint32_t first = tree_.first_child(c);
            if (first != kNone && !tree_.is_element(first)) text += tree_.text(first);
          } else if (tree_.is_word(c, "tab")) {
            text += '\t';
          } else if (tree_.is_word(c, "br") || tree_.is_word(c, "cr")) {
            text += '\n';
          } else if (tree_.is_word(c, "noBreakHyphen")) {
            text += '-';
          }
        }
        // Only direct children of the run were read, and `descend` stays false. A run that holds
        // nothing but a field code thus gives an empty text, which add_run drops.
        add_run(runs, std::move(text), run_toggle(tree_, rpr, "b"), run_toggle(tree_, rpr, "i"),
                run_toggle(tree_, rpr, "u"));
      } else if (tree_.is_word(n, "pPr") || tree_.is_word(n, "del") || tree_.is_word(n, "moveFrom") ||
                 tree_.is_word(n, "instrText")) {
        // left out with everything inside
      } else {
        // Any other word element (hyperlink, ins, moveTo, fldSimple, smartTag, sdt, ...) is
        // descended into; elements of other namespaces are left out whole.
        descend = tree_.is_word_element(n);
      }
      n = tree_.next_in(top, n, descend);
    }
  }

  const XmlTree& tree_;
  StyleHeadings styles_;
  StyleLists style_lists_;
  NumberingFormats numbering_;
  // Numbering id to level to the last number given out; written by paragraph_list.
  std::unordered_map<std::string, std::map<std::uint8_t, std::uint32_t>> counters_;
  std::uint64_t chars_ = 0;
  std::uint64_t blocks_ = 0;
  bool truncated_ = false;
};

}  // namespace

// At most three digits keep the value at 999 or below, so the range test at the end is enough.
// "+7" gives 7 and "255" passes; "256", "-1" and "0012" do not.
std::optional<std::uint8_t> read_small_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// The style's name decides first; its outline level is looked at only when the name is neither a
// title nor starts like a heading.
StyleHeadings read_style_headings(const XmlTree& tree) {
  StyleHeadings out;
  for (std::uint32_t n = tree.root(); n != kNone; n = tree.next_in(tree.root(), n, true)) {
    if (!tree.is_word(n, "style")) continue;
    const std::optional<std::string_view> id = tree.attribute(n, "styleId");
    if (!id) continue;
    const std::string name = lower_ascii(child_val(tree, n, "name").value_or(""));
    std::optional<std::uint8_t> outline;
    if (const std::uint32_t ppr = tree.word_child(n, "pPr"); ppr != kNone) {
      if (auto val = child_val(tree, ppr, "outlineLvl")) outline = read_small_number(*val);
    }
    std::optional<unsigned> level;
    if (name == "title") {
      level = 1;
    } else if (name.size() >= 8 && name.compare(0, 8, "heading ") == 0) {
      // A name such as "heading x" has no number and so gives no level; its outline level is not
      // consulted either.
      if (auto number = read_small_number(util::trim_white_space(std::string_view(name).substr(8)))) {
        level = *number;
      }
    } else if (outline && *outline < 9) {
      level = *outline + 1u;
    }
    if (!level) continue;
    // Brings the level into 1 to 6: "heading 0" becomes 1 and "heading 9" becomes 6.
    if (*level == 0) level = 1;
    if (*level > 6) level = 6;
    out[std::string(*id)] = static_cast<std::uint8_t>(*level);
  }
  return out;
}

// Collects what each style says itself, then fills the gaps from its ancestors. It takes two
// passes because a style may be based on one that comes later in the part.
StyleLists read_style_lists(const XmlTree& tree) {
  // Empty optionals keep "not stated" apart from a stated 0, which a parent must not replace.
  struct Own {
    std::optional<std::string> num_id;
    std::optional<std::uint8_t> level;
    std::string based_on;
  };
  std::unordered_map<std::string, Own> own;
  for (std::uint32_t n = tree.root(); n != kNone; n = tree.next_in(tree.root(), n, true)) {
    if (!tree.is_word(n, "style")) continue;
    const std::optional<std::string_view> id = tree.attribute(n, "styleId");
    if (!id) continue;
    Own style;
    style.based_on = std::string(child_val(tree, n, "basedOn").value_or(""));
    if (const std::uint32_t ppr = tree.word_child(n, "pPr"); ppr != kNone) {
      if (const std::uint32_t numpr = tree.word_child(ppr, "numPr"); numpr != kNone) {
        if (auto val = child_val(tree, numpr, "numId")) style.num_id = std::string(*val);
        if (auto val = child_val(tree, numpr, "ilvl")) style.level = read_small_number(*val).value_or(0);
      }
    }
    own.emplace(std::string(*id), std::move(style));
  }
  StyleLists out;
  for (const auto& [id, style] : own) {
    std::optional<std::string> num_id = style.num_id;
    std::optional<std::uint8_t> level = style.level;
    // Up the basedOn chain for what the style leaves unsaid; a loop or a long chain ends the walk.
    const Own* at = &style;
    // Id and level are inherited separately: a style that states only level 1, based on one with
    // numbering id "1", ends up with both. `at` stays valid because `own` no longer changes.
    for (int depth = 0; depth < 16 && (!num_id || !level) && !at->based_on.empty(); ++depth) {
      auto parent = own.find(at->based_on);
      if (parent == own.end()) break;
      at = &parent->second;
      if (!num_id) num_id = at->num_id;
      if (!level) level = at->level;
    }
    // A style with a level but no numbering id anywhere up its chain is left out.
    if (num_id) out[id] = StyleList{*num_id, level.value_or(0)};
  }
  return out;
}

// Reads the definitions first, then the `num` entries that point to them by id. Each entry gets
// its own copy of the levels, so paragraph_list needs no detour through the definition.
NumberingFormats read_numbering_formats(const XmlTree& tree) {
  std::unordered_map<std::string, std::map<std::uint8_t, bool>> abstracts;
  for (std::uint32_t n = tree.root(); n != kNone; n = tree.next_in(tree.root(), n, true)) {
    if (!tree.is_word(n, "abstractNum")) continue;
    const std::optional<std::string_view> id = tree.attribute(n, "abstractNumId");
    if (!id) continue;
    std::map<std::uint8_t, bool> levels;
    for (std::uint32_t lvl = tree.first_child(n); lvl != kNone; lvl = tree.next_sibling(lvl)) {
      if (!tree.is_word(lvl, "lvl")) continue;
      std::uint8_t level = 0;
      if (auto ilvl = tree.attribute(lvl, "ilvl")) level = read_small_number(*ilvl).value_or(0);
      // A level is ordered unless its format is "bullet" or "none"; one without a format counts as
      // ordered too.
      bool ordered = true;
      if (const std::uint32_t fmt = tree.word_child(lvl, "numFmt"); fmt != kNone) {
        const std::string_view val = tree.attribute(fmt, "val").value_or("decimal");
        ordered = !(val == "bullet" || val == "none");
      }
      levels[level] = ordered;
    }
    abstracts[std::string(*id)] = std::move(levels);
  }
  NumberingFormats out;
  for (std::uint32_t n = tree.root(); n != kNone; n = tree.next_in(tree.root(), n, true)) {
    if (!tree.is_word(n, "num")) continue;
    const std::optional<std::string_view> id = tree.attribute(n, "numId");
    const std::optional<std::string_view> abstract = child_val(tree, n, "abstractNumId");
    if (!id || !abstract) continue;
    auto it = abstracts.find(std::string(*abstract));
    // An entry whose definition is missing keeps an empty map, so its paragraphs come out as
    // unordered items.
    out[std::string(*id)] = it != abstracts.end() ? it->second : std::map<std::uint8_t, bool>{};
  }
  return out;
}

DocxPreview render_docx_preview(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so `bytes` must stay valid until the archive is
  // closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw not_word();
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    // The archive takes over the source only when the open succeeds; after a failure it is still
    // ours to free.
    zip_source_free(source);
    throw not_word();
  }
  std::optional<std::string> document = read_docx_part(archive.get(), "word/document.xml");
  if (!document) throw not_word();
  StyleHeadings styles;
  StyleLists style_lists;
  // Styles and numbering may be absent, and their maps then stay empty. If present but malformed,
  // they fail the whole preview.
  if (std::optional<std::string> text = read_docx_part(archive.get(), "word/styles.xml")) {
    const XmlTree tree = parse_docx_xml(*text);
    styles = read_style_headings(tree);
    style_lists = read_style_lists(tree);
  }
  NumberingFormats numbering;
  if (std::optional<std::string> text = read_docx_part(archive.get(), "word/numbering.xml")) {
    numbering = read_numbering_formats(parse_docx_xml(*text));
  }
  archive.reset();

  const XmlTree tree = parse_docx_xml(*document);
  // Frees the text before the walk, which relies on the tree not referring to it any more.
  document.reset();
  const std::uint32_t body = find_body(tree);
  if (body == kNone) throw not_word();
  Walk walk(tree, std::move(styles), std::move(style_lists), std::move(numbering));
  DocxPreview out;
  walk.walk_blocks(body, out.blocks);
  out.truncated = walk.truncated();
  return out;
}

namespace {

nlohmann::ordered_json paragraph_json(const DocParagraph& p, bool with_type) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (with_type) out["type"] = "paragraph";
  out["heading"] = p.heading;
  if (p.list) {
    out["list"] = {{"level", p.list->level}, {"ordered", p.list->ordered}, {"number", p.list->number}};
  } else {
    // The member is there for every paragraph, null when it is not in a list.
    out["list"] = nullptr;
  }
  out["align"] = p.align;
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  for (const DocRun& r : p.runs) {
    runs.push_back({{"text", r.text}, {"bold", r.bold}, {"italic", r.italic}, {"underline", r.underline}});
  }
  out["runs"] = std::move(runs);
  return out;
}

}  // namespace

nlohmann::ordered_json docx_blocks_to_json(const std::vector<PreviewBlock>& blocks) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const PreviewBlock& block : blocks) {
    if (!block.is_table) {
      out.push_back(paragraph_json(block.paragraph, true));
      continue;
    }
    // Starting from explicit arrays makes an empty table, row or cell come out as [] and not as
    // null.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& row : block.table.rows) {
      nlohmann::ordered_json cells = nlohmann::ordered_json::array();
      for (const auto& cell : row) {
        nlohmann::ordered_json paragraphs = nlohmann::ordered_json::array();
        for (const DocParagraph& p : cell) paragraphs.push_back(paragraph_json(p, false));
        cells.push_back(std::move(paragraphs));
      }
      rows.push_back(std::move(cells));
    }
    nlohmann::ordered_json table = nlohmann::ordered_json::object();
    table["type"] = "table";
    table["rows"] = std::move(rows);
    out.push_back(std::move(table));
  }
  return out;
}

}  // namespace pendrel::preview
