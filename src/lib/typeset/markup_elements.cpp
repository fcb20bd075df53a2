/*
 * Holds the markup's vocabulary as one table, from an element's name to the attributes it takes
 * and the one an unnamed value stands for. The table is built on the first call and handed out by
 * reference, so later calls copy nothing. Words such as for, if and data are not in it, because
 * the parser turns them into statements of their own.
 */
#include "lib/typeset/markup_elements.h"

namespace pendrel::typeset {

const std::map<std::string, ElementSpec>& element_specs() {
  // A static local is initialised once even if several threads call at the same time, and nothing
  // changes it afterwards, so readers need no lock.
  static const std::map<std::string, ElementSpec> specs = [] {
    const std::set<std::string> text_style = {"font", "size", "bold", "weight", "italic",
                                              "underline", "strike", "grey", "color", "lang"};
    // Takes its set by value, so the text attributes are added to a copy and text_style stays as
    // it is for the next element.
    auto with = [&](std::set<std::string> extra) {
      extra.insert(text_style.begin(), text_style.end());
      return extra;
    };
    std::map<std::string, ElementSpec> m;
    m["document"] = {with({"title", "paper", "landscape", "margin", "margin-top", "margin-right",
                           "margin-bottom", "margin-left", "leading", "par-space", "align",
                           "hyphenate"}),
                     ""};
    m["header"] = {{"space"}, ""};
    m["footer"] = {{"space"}, ""};
    m["style"] = {with({"leading", "par-space", "align", "hyphenate"}), ""};
    m["par"] = {with({"align", "indent", "first-indent", "leading", "space-before", "space-after",
                      "keep-with-next", "hyphenate"}),
                ""};
    // With "size" as the positional attribute, space(12pt) means the same as space(size: 12pt).
    m["space"] = {{"size"}, "size"};
    m["pagebreak"] = {{}, ""};
    m["rule"] = {{"thickness", "grey", "color", "space-before", "space-after"}, ""};
    m["list"] = {{"ordered", "start", "indent", "gap", "space-before", "space-after", "item-space"},
                 ""};
    m["item"] = {{}, ""};
    m["quote"] = {{"indent", "space-before", "space-after"}, ""};
    m["box"] = {{"inset", "radius", "border", "border-grey", "fill", "space-before", "space-after",
                 "width"},
                ""};
    m["grid"] = {{"columns", "gap", "row-gap", "space-before", "space-after"}, ""};
    m["table"] = {{"columns", "inset", "align", "header-rule", "row-rule", "row-rule-grey",
                   "space-before", "space-after"},
                  ""};
    m["header-row"] = {{}, ""};
    m["row"] = {{}, ""};
    m["cell"] = {with({"align", "inset", "radius", "border", "border-grey", "fill", "leading",
                       "par-space", "hyphenate"}),
                 ""};
    m["span"] = {text_style, ""};
    m["b"] = {{}, ""};
    m["i"] = {{}, ""};
    m["u"] = {{}, ""};
    m["s"] = {{}, ""};
    m["field"] = {with({"fill"}), ""};
    m["br"] = {{}, ""};
    m["page"] = {{}, ""};
    m["pages"] = {{}, ""};
    m["today"] = {{}, ""};
    m["image"] = {{"src", "width"}, "src"};
    return m;
  }();
  return specs;
}

}  // namespace pendrel::typeset
