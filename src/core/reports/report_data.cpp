/*
 * Builds the JSON object that the PDF is typeset from and passes it on for rendering. A session
 * becomes a small object of finished texts, while the cards, groups, changes and totals come from
 * the report's summary. One function assembles that surrounding data whether the rows are already
 * held, gathered during the scan or written to a spill. When scanning, the summary is complete
 * only once the scan has returned, so the surroundings are built after it and the summary is moved
 * out last.
 */
#include "core/reports/report_data.h"

#include <sqlite3.h>

#include <filesystem>
#include <limits>

#include "core/reports/report_csv.h"
#include "core/reports/report_pdf.h"

namespace pendrel::reports {

namespace {

using nlohmann::json;

constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kArrow = " \u2192 ";

// Both language tables fill this struct by position, and its members are all string views or
// arrays of them, so two swapped entries would still compile and print in the wrong place. A new
// member goes in at the same position here, in kEs and in kEn.
struct Texts {
  std::string_view bar_label, generated;
  std::string_view page, by_type, total, empty, adjusted, changes;
  std::array<std::string_view, 4> cards;
  // The headings follow the order in which report_row_data lists a row's members, from date to
  // amount. A JSON object sorts its keys, so a row itself does not carry that order.
  std::array<std::string_view, 8> columns;
  std::array<std::string_view, 4> type_columns;
  std::array<std::string_view, 5> change_columns;
  std::string_view type, time, amount, description_changed;
};

const Texts kEs = {
    "Colegiado núm.", "Generado", "Página", "Por tipo de revisión", "Total",
    "No hay sesiones en este período.",
    "* Importe modificado a mano (la tarifa da otro importe); vea el registro de cambios.",
    "Registro de cambios",
    {"Total facturado", "Tiempo trabajado", "Tiempo facturado", "Sesiones"},
    {"Fecha", "Cliente", "Caso", "Tipo", "Duración", "Tarifa", "Descripción", "Importe"},
    {"Tipo", "Sesiones", "Tiempo", "Importe"},
    {"Modificado", "Cliente", "Sesión", "Qué cambió", "Motivo"},
    "Tipo", "Tiempo", "Importe", "Descripción cambiada"};

const Texts kEn = {
    "Bar No.", "Generated", "Page", "By type of work", "Total", "No sessions in this period.",
    "* Amount changed by hand (the rates give a different amount); see the change log.",
    "Change log",
    {"Total billed", "Time worked", "Time billed", "Sessions"},
    {"Date", "Client", "Case", "Type", "Duration", "Rate", "Description", "Amount"},
    {"Type", "Sessions", "Time", "Amount"},
    {"Changed", "Client", "Session", "What changed", "Reason"},
    "Type", "Time", "Amount", "Description changed"};

const Texts& texts(Lang lang) { return lang == Lang::En ? kEn : kEs; }

template <std::size_t N>
json text_array(const std::array<std::string_view, N>& items) {
  json out = json::array();
  for (std::string_view item : items) out.push_back(item);
  return out;
}

// A snapshot member; a snapshot that is not an object has none.
const json* member(const json& snapshot, const char* key) {
  if (!snapshot.is_object()) return nullptr;
  auto it = snapshot.find(key);
  // The pointer looks into the snapshot, so it lasts no longer than the snapshot does.
  return it == snapshot.end() ? nullptr : &*it;
}

// A missing, null or non-string name reads as a dash, so a null on one side and no member on the
// other compare as equal. An empty string stays empty and does differ from the dash.
std::string name_side(const json& snapshot, const char* key) {
  const json* value = member(snapshot, key);
  return value && value->is_string() ? value->get<std::string>() : std::string(kDash);
}

// A signed 64-bit integer member; floats, other types and numbers beyond the range are none.
std::optional<std::int64_t> integer_side(const json& snapshot, const char* key) {
  const json* value = member(snapshot, key);
  if (value == nullptr) return std::nullopt;
  // The unsigned case is tested first because is_number_integer is true for unsigned values too,
  // and reading one above the signed maximum as signed would turn it negative.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// Two absent members are equal, but an absent one and a JSON null are not. The types are compared
// as well because the library's own equality converts between number types: 1 and 1.0 would
// otherwise count as the same.
bool same_json(const json* a, const json* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->type() == b->type() && *a == *b;
}

// An absent value is shown as zero minutes. The product is taken in 128 bits because a large count
// times 60 can leave the 64-bit range; 90 minutes become 5400 seconds and print as "1 h 30 min".
std::string minutes_text(std::optional<std::int64_t> minutes) {
  return format_duration(saturate(static_cast<__int128>(minutes.value_or(0)) * 60));
}

std::string amount_text(const ReportRow& r, Lang lang) {
  std::string text = format_money(r.amount_cents, r.currency, lang);
  // The star refers to the footnote in Texts::adjusted, which begins with the same sign.
  if (r.adjusted()) text += " *";
  return text;
}

}  // namespace

std::string what_changed(const json& before, const json& after, const std::string& currency, Lang lang) {
  const Texts& t = texts(lang);
  std::vector<std::string> items;
  // Only the name in the export's language is compared, so a type renamed in the other language
  // alone is not listed.
  const char* name_key = lang == Lang::En ? "revision_type_name_en" : "revision_type_name_es";
  const std::string type_before = name_side(before, name_key), type_after = name_side(after, name_key);
  if (type_before != type_after) {
    items.push_back(std::string(t.type) + ": " + type_before + std::string(kArrow) + type_after);
  }
  const auto minutes_before = integer_side(before, "billed_minutes");
  const auto minutes_after = integer_side(after, "billed_minutes");
  // The optionals are compared before zero stands in for an absent value. An absent count against
  // a stored 0 is therefore a change, and prints as "0 min → 0 min".
  if (minutes_before != minutes_after) {
    items.push_back(std::string(t.time) + ": " + minutes_text(minutes_before) + std::string(kArrow) +
                    minutes_text(minutes_after));
  }
  const auto cents_before = integer_side(before, "amount_cents");
  const auto cents_after = integer_side(after, "amount_cents");
  if (cents_before != cents_after) {
    items.push_back(std::string(t.amount) + ": " + format_money(cents_before.value_or(0), currency) +
                    std::string(kArrow) + format_money(cents_after.value_or(0), currency));
  }
  // The texts themselves are not quoted, only the fact that they differ.
  if (!same_json(member(before, "summary"), member(after, "summary"))) {
    items.push_back(std::string(t.description_changed));
  }
  std::string out;
  for (const std::string& item : items) {
    // No item is ever an empty string, so an empty result means that this is the first item and
    // needs no separator.
    if (!out.empty()) out += "; ";
    out += item;
  }
  return out;
}

namespace {

// The data file around its rows: `rows` as given, everything else from the report's summary.
json data_around_rows(const ReportResult& report, json rows, const keys::Profile& profile,
                      const ReportPage& page) {
  const Lang lang = page.lang;
  const Texts& t = texts(lang);
  json data = json::object();

  data["meta"] = {
      {"title", page.title},
      {"subtitle", page.subtitle},
      {"lang", lang_code(lang)},
      {"firm", profile.firm_name},
      {"lawyer", profile.full_name + " · " + std::string(t.bar_label) + " " + profile.bar_number +
                     " · " + profile.email},
      {"generated", std::string(t.generated) + " " +
                        format_report_datetime(rfc3339_with_offset(page.generated), lang)},
  };
  data["labels"] = {{"page", t.page},         {"by_type", t.by_type},   {"total", t.total},
                    {"empty", t.empty},       {"adjusted", t.adjusted}, {"changes", t.changes}};

  // Formatted once and used for both the first card and the total, so the two cannot disagree.
  const std::string total = format_amounts(report.total.amounts, lang);
  // The values are matched to Texts::cards by index and must keep that order: billed, worked,
  // billed time, sessions.
  const std::array<std::string, 4> card_values = {
      total, format_duration(report.total.duration_s, lang), format_minutes(report.total.billed_minutes, lang),
      i64_to_string(report.total.sessions)};
  json cards = json::array();
  for (std::size_t i = 0; i < card_values.size(); ++i) {
    cards.push_back({{"label", t.cards[i]}, {"value", card_values[i]}});
  }
  data["cards"] = std::move(cards);
  data["columns"] = text_array(t.columns);
  data["type_columns"] = text_array(t.type_columns);
  data["change_columns"] = text_array(t.change_columns);

  data["rows"] = std::move(rows);
  // Taken from the summary and not from the rows, which may be null here when they were set aside.
  data["any_adjusted"] = report.adjusted.sessions > 0;

  json changes = json::array();
  for (const ReportChange& c : report.changes) {
    // A revision is listed even when what_changed finds nothing to name; its "what" is then empty.
    changes.push_back({{"edited", format_report_datetime(c.revision.edited_at, lang)},
                       {"client", c.archive_name},
                       {"session", format_report_datetime(c.opened_at, lang)},
                       {"what", what_changed(c.revision.before, c.revision.after, c.currency, lang)},
                       {"reason", c.revision.reason.value_or(std::string())}});
  }
  data["changes"] = std::move(changes);

  json by_type = json::array();
  for (const ReportGroup& g : report.by_type) {
    by_type.push_back({{"label", lang == Lang::En ? g.label_en : g.label_es},
                       {"sessions", i64_to_string(g.sessions)},
                       {"duration", format_duration(g.duration_s, lang)},
                       {"amount", format_amounts(g.amounts, lang)}});
  }
  data["by_type"] = std::move(by_type);
  data["total"] = total;
  return data;
}

}  // namespace

// Held, gathered and spilled rows all pass through here, which keeps their texts identical. A
// session without a description gets an empty string, so the member is present in every row.
json report_row_data(const ReportRow& r, Lang lang) {
  return {{"date", format_report_datetime(r.opened_at, lang)},
          {"client", r.archive_name},
          {"case", case_cell(r, lang)},
          {"kind", format_type_cell(r.lines, lang)},
          {"duration", format_duration(r.duration_s, lang)},
          {"rate", format_rate_text(r.lines, r.currency, lang)},
          {"summary", r.summary.value_or(std::string())},
          {"amount", amount_text(r, lang)}};
}

// Needs a report whose rows are held; the summary that a scan returns would give an empty table.
json report_data(const ReportResult& report, const keys::Profile& profile, const ReportPage& page) {
  json rows = json::array();
  for (const ReportRow& r : report.rows) rows.push_back(report_row_data(r, page.lang));
  return data_around_rows(report, std::move(rows), profile, page);
}

json scan_report_data(db::Db* db, const ReportFilter& filter, const ReportPage& page, ReportResult* summary) {
  json rows = json::array();
  ReportResult report = scan_report(db, filter, [&](ReportRow& row, std::int64_t) {
    rows.push_back(report_row_data(row, page.lang));
  });
  // The profile is read after the scan, so an error of the scan is the one reported when both
  // would fail. The data is built before the next line moves the report away.
  json data = data_around_rows(report, std::move(rows), keys::read_profile(*db), page);
  if (summary != nullptr) *summary = std::move(report);
  return data;
}

namespace {

// Where a report's rows are set aside: beside the database, in the data folder (a database of
// no file, as in tests, uses the temporary folder).
std::filesystem::path spill_dir(db::Db& db) {
  // SQLite gives null or an empty name for a database without a file, such as one in memory.
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0') return std::filesystem::temp_directory_path();
  return std::filesystem::path(file).parent_path();
}

}  // namespace

ReportPdfSource scan_report_pdf_source(db::Db* db, const ReportFilter& filter, const ReportPage& page,
                                       ReportResult* summary) {
  ReportPdfSource source;
  std::optional<RowSpill> spill;
  ReportResult report = scan_report(db, filter, [&](ReportRow& row, std::int64_t) {
    // Created at the first row, so a report without sessions opens no spill and leaves source.rows
    // empty.
    if (!spill) spill.emplace(spill_dir(*db));
    spill->add(report_row_data(row, page.lang).dump());
  });
  // The spill is closed to new rows before it is moved into the source.
  if (spill) spill->finish();
  source.rows = std::move(spill);
  source.data = data_around_rows(report, json(), keys::read_profile(*db), page);
  // The null placeholder goes, so the data has no "rows" member that could be taken for an empty
  // table.
  source.data.erase("rows");
  if (summary != nullptr) *summary = std::move(report);
  return source;
}

ReportResult write_report_pdf(db::Db* db, const ReportFilter& filter, const ReportPage& page,
                              const std::function<void(std::string_view bytes)>& sink) {
  ReportResult summary;
  // The argument is evaluated before the renderer is entered, so the scan is over and the summary
  // filled by the time the first byte reaches the sink.
  render_report_pdf(scan_report_pdf_source(db, filter, page, &summary), sink);
  return summary;
}

}  // namespace pendrel::reports
