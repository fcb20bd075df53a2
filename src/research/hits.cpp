/*
 * Converts search results in three directions: service rows into hit structs, hits into JSON for
 * the interface, and that JSON back into hits. The functions ending in from_row, from_rows and
 * from_entry are lenient and signal an unusable item with an empty optional. The read functions go
 * through Reader instead, which throws HitFormError at the first member that does not fit. The
 * writers and the readers share member names, so a member added to one side must be added to the
 * other. Nothing is kept between calls.
 */
#include "research/hits.h"

#include <limits>

#include "research/opinion.h"
#include "research/readers.h"
#include "core/util/json_null.h"

namespace pendrel::research {

namespace {

using ojson = nlohmann::ordered_json;

// A member that yields no text and a text that is_service_id refuses look the same to the caller,
// so one test is enough to drop the item.
std::optional<std::string> id_of(const nlohmann::json& row, std::string_view key) {
  auto text = json_str_field(row, key);
  if (!text || !is_service_id(*text)) return std::nullopt;
  return text;
}


// The keys are tried in the order given and the first one with a displayable text wins, so the
// preferred member must come first.
std::string display_or(const nlohmann::json& row, std::initializer_list<std::string_view> keys,
                       std::string fallback) {
  for (auto key : keys) {
    if (auto text = json_display_text(row, key)) return *text;
  }
  return fallback;
}

}  // namespace

// Only the id decides whether the entry is kept. A missing type is passed on as an empty string
// for canonical_opinion_kind to settle, and a missing path leaves pdf_path empty.
std::optional<OpinionRef> opinion_ref_from_entry(const nlohmann::json& entry) {
  auto id = id_of(entry, "id");
  if (!id) return std::nullopt;
  return OpinionRef{*id, canonical_opinion_kind(json_str_field(entry, "type").value_or("")),
                    json_storage_path(entry, "local_path")};
}

// Only an unusable cluster_id rejects the row. It is checked first, before any other work is done
// on the row.
std::optional<OpinionHit> opinion_hit_from_row(const nlohmann::json& row) {
  auto cluster_id = id_of(row, "cluster_id");
  if (!cluster_id) return std::nullopt;
  OpinionHit hit;
  hit.cluster_id = *cluster_id;
  // The first opinion entry that has a snippet supplies it, even if that entry has no usable id
  // and is itself left out of hit.opinions. The row's own snippet is read only when no entry gave
  // one.
  std::optional<std::string> snippet;
  auto opinions = row.find("opinions");
  if (opinions != row.end() && opinions->is_array()) {
    for (const auto& entry : *opinions) {
      if (auto ref = opinion_ref_from_entry(entry)) hit.opinions.push_back(std::move(*ref));
      if (!snippet) snippet = json_str_field(entry, "snippet");
    }
  }
  if (!snippet) snippet = json_str_field(row, "snippet");
  hit.snippet = snippet ? clean_snippet(*snippet) : "";
  auto citations = row.find("citation");
  if (citations != row.end() && citations->is_array()) {
    for (const auto& c : *citations) {
      // Non-strings are skipped before get_ref, which throws on a type mismatch. Texts that are
      // empty after cleaning are dropped, so the list holds no blank citations.
      if (!c.is_string()) continue;
      std::string text = clean_display_text(c.get_ref<const std::string&>());
      if (!text.empty()) hit.citations.push_back(std::move(text));
    }
  }
  // caseName is preferred to caseNameFull; with neither, the hit shows the dash rather than an
  // empty name.
  hit.case_name = display_or(row, {"caseName", "caseNameFull"}, kNoCaseName);
  hit.court = display_or(row, {"court"}, "");
  hit.court_id = json_str_field(row, "court_id").value_or("");
  hit.court_citation = json_display_text(row, "court_citation_string");
  hit.date_filed = json_date_field(row, "dateFiled");
  hit.docket_number = json_display_text(row, "docketNumber");
  hit.cite_count = json_int_field(row, "citeCount");
  hit.status = json_display_text(row, "status");
  hit.judge = json_display_text(row, "judge");
  hit.url = json_site_path_field(row, "absolute_url");
  return hit;
}

// As with the hits, only the id is required; an entry without a usable one gives nullopt and its
// docket goes on without it.
std::optional<RecapDoc> recap_doc_from_entry(const nlohmann::json& entry) {
  auto id = id_of(entry, "id");
  if (!id) return std::nullopt;
  RecapDoc doc;
  doc.id = *id;
  doc.pdf_path = json_storage_path(entry, "filepath_local");
  doc.entry_number = json_str_field(entry, "entry_number");
  doc.document_number = json_str_field(entry, "document_number");
  doc.attachment_number = json_str_field(entry, "attachment_number");
  doc.description = display_or(entry, {"short_description", "description"}, "");
  doc.entry_date = json_date_field(entry, "entry_date_filed");
  auto pages = entry.find("page_count");
  if (pages != entry.end()) {
    // is_number_integer is also true for unsigned values, so a number above the int64 maximum is
    // first stored wrapped: 9223372036854775808 would become negative. The next test then clears
    // it. Fractions, strings and null leave page_count empty.
    if (pages->is_number_integer()) doc.page_count = pages->get<std::int64_t>();
    if (pages->is_number_unsigned() &&
        pages->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      doc.page_count.reset();
    }
  }
  auto available = entry.find("is_available");
  // A document counts as available only if the service says true and a storage path was accepted
  // as well, so pdf_path must be filled before this line.
  doc.available = available != entry.end() && available->is_boolean() && available->get<bool>() && doc.pdf_path;
  doc.url = json_site_path_field(entry, "absolute_url");
  return doc;
}

// A docket is kept even when none of its documents are usable; documents is then empty.
std::optional<DocketHit> docket_hit_from_row(const nlohmann::json& row) {
  auto docket_id = id_of(row, "docket_id");
  if (!docket_id) return std::nullopt;
  DocketHit hit;
  hit.docket_id = *docket_id;
  auto docs = row.find("recap_documents");
  if (docs != row.end() && docs->is_array()) {
    for (const auto& entry : *docs) {
      if (auto doc = recap_doc_from_entry(entry)) hit.documents.push_back(std::move(*doc));
    }
  }
  hit.case_name = display_or(row, {"caseName", "case_name_full"}, kNoCaseName);
  hit.court = display_or(row, {"court"}, "");
  hit.court_id = json_str_field(row, "court_id").value_or("");
  hit.docket_number = json_display_text(row, "docketNumber");
  hit.date_filed = json_date_field(row, "dateFiled");
  hit.date_terminated = json_date_field(row, "dateTerminated");
  hit.nature_of_suit = json_display_text(row, "suitNature");
  hit.cause = json_display_text(row, "cause");
  hit.assigned_to = json_display_text(row, "assignedTo");
  hit.url = json_site_path_field(row, "docket_absolute_url");
  // The docket's own address is preferred; absolute_url is consulted only when the first gave
  // nothing.
  if (!hit.url) hit.url = json_site_path_field(row, "absolute_url");
  // The service reports more matching documents under the row's "meta"; older answers put
  // the flag on the row itself.
  auto flag = [](const nlohmann::json& object) -> std::optional<bool> {
    // The result has three states: nullopt means there is no flag here, so look elsewhere. A flag
    // that is present but not a boolean counts as false, not as absent.
    if (!object.is_object()) return std::nullopt;
    auto it = object.find("more_docs");
    if (it == object.end()) return std::nullopt;
    return it->is_boolean() && it->get<bool>();
  };
  // A flag under "meta" is final, even when false: with false there and true on the row, more_docs
  // is false. The row is asked only when "meta" is missing, is not an object or lacks the flag.
  std::optional<bool> more;
  if (auto meta = row.find("meta"); meta != row.end()) more = flag(*meta);
  if (!more) more = flag(row);
  hit.more_docs = more.value_or(false);
  return hit;
}

// Anything but an array gives an empty list. Order is kept, but unusable rows vanish, so the index
// of a hit need not match the index of its row.
std::vector<OpinionHit> opinion_hits_from_rows(const nlohmann::json& rows) {
  std::vector<OpinionHit> hits;
  if (!rows.is_array()) return hits;
  for (const auto& row : rows) {
    if (auto hit = opinion_hit_from_row(row)) hits.push_back(std::move(*hit));
  }
  return hits;
}

// Follows the same rules as opinion_hits_from_rows: the order of the rows is kept and rows without
// a usable docket_id are skipped.
std::vector<DocketHit> docket_hits_from_rows(const nlohmann::json& rows) {
  std::vector<DocketHit> hits;
  if (!rows.is_array()) return hits;
  for (const auto& row : rows) {
    if (auto hit = docket_hit_from_row(row)) hits.push_back(std::move(*hit));
  }
  return hits;
}

// Writes the members that read_opinion_ref expects; an empty pdf_path becomes null, which opt_text
// turns back into an empty optional.
ojson opinion_ref_json(const OpinionRef& ref) {
  ojson out = ojson::object();
  out["id"] = ref.id;
  out["kind"] = ref.kind;
  out["pdf_path"] = util::json_or_null(ref.pdf_path);
  return out;
}

// read_opinion_hit reads these same names. Apart from the optional texts, it insists on each of
// them, so leaving one out here would make a returned hit fail.
ojson opinion_hit_json(const OpinionHit& hit) {
  ojson out = ojson::object();
  out["cluster_id"] = hit.cluster_id;
  out["case_name"] = hit.case_name;
  out["court"] = hit.court;
  out["court_id"] = hit.court_id;
  out["court_citation"] = util::json_or_null(hit.court_citation);
  out["date_filed"] = util::json_or_null(hit.date_filed);
  out["docket_number"] = util::json_or_null(hit.docket_number);
  out["citations"] = hit.citations;
  out["cite_count"] = hit.cite_count;
  out["status"] = util::json_or_null(hit.status);
  out["judge"] = util::json_or_null(hit.judge);
  out["url"] = util::json_or_null(hit.url);
  out["snippet"] = hit.snippet;
  // Built as an array from the start, so a hit without opinions writes [] and not null, which
  // Reader::array would refuse.
  ojson refs = ojson::array();
  for (const auto& ref : hit.opinions) refs.push_back(opinion_ref_json(ref));
  out["opinions"] = std::move(refs);
  return out;
}

// page_count is written as null when unknown, which keeps it distinct from a count of 0.
ojson recap_doc_json(const RecapDoc& doc) {
  ojson out = ojson::object();
  out["id"] = doc.id;
  out["entry_number"] = util::json_or_null(doc.entry_number);
  out["document_number"] = util::json_or_null(doc.document_number);
  out["attachment_number"] = util::json_or_null(doc.attachment_number);
  out["description"] = doc.description;
  out["entry_date"] = util::json_or_null(doc.entry_date);
  out["page_count"] = util::json_or_null(doc.page_count);
  out["available"] = doc.available;
  out["pdf_path"] = util::json_or_null(doc.pdf_path);
  out["url"] = util::json_or_null(doc.url);
  return out;
}

// The nested documents take the form of recap_doc_json, and read_docket_hit reads them back one by
// one through read_recap_doc.
ojson docket_hit_json(const DocketHit& hit) {
  ojson out = ojson::object();
  out["docket_id"] = hit.docket_id;
  out["case_name"] = hit.case_name;
  out["court"] = hit.court;
  out["court_id"] = hit.court_id;
  out["docket_number"] = util::json_or_null(hit.docket_number);
  out["date_filed"] = util::json_or_null(hit.date_filed);
  out["date_terminated"] = util::json_or_null(hit.date_terminated);
  out["nature_of_suit"] = util::json_or_null(hit.nature_of_suit);
  out["cause"] = util::json_or_null(hit.cause);
  out["assigned_to"] = util::json_or_null(hit.assigned_to);
  out["url"] = util::json_or_null(hit.url);
  ojson docs = ojson::array();
  for (const auto& doc : hit.documents) docs.push_back(recap_doc_json(doc));
  out["documents"] = std::move(docs);
  out["more_docs"] = hit.more_docs;
  return out;
}

namespace {

// Strict member reads of a hit sent back by the interface.
class Reader {
 public:
  // The object check comes first so that the member lookups can take an object for granted. The
  // name passed as where appears only in this message.
  Reader(const nlohmann::json& value, std::string where) : value_(value), where_(std::move(where)) {
    if (!value_.is_object()) throw HitFormError("invalid type for " + where_ + ": expected an object");
  }

  // Checks presence only: a null is returned like any other value, and the typed readers below
  // then refuse it as the wrong type.
  const nlohmann::json& required(const char* key) const {
    auto it = value_.find(key);
    if (it == value_.end()) throw HitFormError("missing field `" + std::string(key) + "`");
    return *it;
  }
  // Being noreturn, it lets the callers go straight on to get after a failed type test, for
  // instance with "invalid type for field `cite_count`: expected an integer".
  [[noreturn]] void wrong(const char* key, const char* expected) const {
    throw HitFormError("invalid type for field `" + std::string(key) + "`: expected " + expected);
  }
  std::string text(const char* key) const {
    const auto& v = required(key);
    if (!v.is_string()) wrong(key, "a string");
    return v.get<std::string>();
  }
  // An absent member and a null one both give nullopt, so a sender may leave out optional members.
  // Any other type is still an error, not a fallback.
  std::optional<std::string> opt_text(const char* key) const {
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) wrong(key, "a string or null");
    return it->get<std::string>();
  }
  // The library reports unsigned values as integers too, so the two kinds are told apart. Signed
  // values always fit; unsigned ones only up to 9223372036854775807, and one more is refused
  // rather than wrapped to a negative number.
  static bool is_i64(const nlohmann::json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return true;
    return v.is_number_unsigned() &&
           v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  std::int64_t integer(const char* key) const {
    const auto& v = required(key);
    if (!is_i64(v)) wrong(key, "an integer");
    return v.get<std::int64_t>();
  }
  // A page count that is too large is an error here, whereas recap_doc_from_entry just leaves it
  // empty.
  std::optional<std::int64_t> opt_integer(const char* key) const {
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return std::nullopt;
    if (!is_i64(*it)) wrong(key, "an integer or null");
    return it->get<std::int64_t>();
  }
  bool boolean(const char* key) const {
    const auto& v = required(key);
    if (!v.is_boolean()) wrong(key, "a boolean");
    return v.get<bool>();
  }
  // Checks only the container; the callers must check the elements. The returned reference points
  // into the value being read.
  const nlohmann::json& array(const char* key) const {
    const auto& v = required(key);
    if (!v.is_array()) wrong(key, "an array");
    return v;
  }

 private:
  // Held by reference, so the JSON value must outlive the Reader.
  const nlohmann::json& value_;
  std::string where_;
};

// A number written with a decimal point or exponent is not an integer, even when whole: the
// parser keeps such numbers as floating point, which is_i64 refuses.

OpinionRef read_opinion_ref(const nlohmann::json& value) {
  // Braced initialisers are evaluated left to right, so with several bad members the id is
  // reported first.
  Reader r(value, "opinion");
  return OpinionRef{r.text("id"), r.text("kind"), r.opt_text("pdf_path")};
}

// The description must be present but may be empty, as recap_doc_from_entry leaves it when the
// service gives none.
RecapDoc read_recap_doc(const nlohmann::json& value) {
  Reader r(value, "document");
  RecapDoc doc;
  doc.id = r.text("id");
  doc.entry_number = r.opt_text("entry_number");
  doc.document_number = r.opt_text("document_number");
  doc.attachment_number = r.opt_text("attachment_number");
  doc.description = r.text("description");
  doc.entry_date = r.opt_text("entry_date");
  doc.page_count = r.opt_integer("page_count");
  doc.available = r.boolean("available");
  doc.pdf_path = r.opt_text("pdf_path");
  doc.url = r.opt_text("url");
  return doc;
}

}  // namespace

// Throws at the first member that does not fit, so the caller never receives a partly filled hit.
// Members with unknown names are ignored.
OpinionHit read_opinion_hit(const nlohmann::json& value) {
  Reader r(value, "hit");
  OpinionHit hit;
  hit.cluster_id = r.text("cluster_id");
  hit.case_name = r.text("case_name");
  hit.court = r.text("court");
  hit.court_id = r.text("court_id");
  hit.court_citation = r.opt_text("court_citation");
  hit.date_filed = r.opt_text("date_filed");
  hit.docket_number = r.opt_text("docket_number");
  for (const auto& c : r.array("citations")) {
    // Unlike opinion_hit_from_row, which skips an element that is not a string, this refuses the
    // whole hit.
    if (!c.is_string()) r.wrong("citations", "an array of strings");
    hit.citations.push_back(c.get<std::string>());
  }
  hit.cite_count = r.integer("cite_count");
  hit.status = r.opt_text("status");
  hit.judge = r.opt_text("judge");
  hit.url = r.opt_text("url");
  hit.snippet = r.text("snippet");
  // Each element gets its own Reader, so an error inside an opinion names the member, such as
  // `id`, but not the position of the opinion in the array.
  for (const auto& o : r.array("opinions")) hit.opinions.push_back(read_opinion_ref(o));
  return hit;
}

// The counterpart of docket_hit_json: the documents array and more_docs are required even when
// there is nothing to report, as [] and false.
DocketHit read_docket_hit(const nlohmann::json& value) {
  Reader r(value, "hit");
  DocketHit hit;
  hit.docket_id = r.text("docket_id");
  hit.case_name = r.text("case_name");
  hit.court = r.text("court");
  hit.court_id = r.text("court_id");
  hit.docket_number = r.opt_text("docket_number");
  hit.date_filed = r.opt_text("date_filed");
  hit.date_terminated = r.opt_text("date_terminated");
  hit.nature_of_suit = r.opt_text("nature_of_suit");
  hit.cause = r.opt_text("cause");
  hit.assigned_to = r.opt_text("assigned_to");
  hit.url = r.opt_text("url");
  for (const auto& d : r.array("documents")) hit.documents.push_back(read_recap_doc(d));
  hit.more_docs = r.boolean("more_docs");
  return hit;
}

}  // namespace pendrel::research
