/*
 * Turns report rows into CSV text, either as one string from rows already in memory or in pieces
 * handed to a sink while scan_report reads them. Both ways share the same header and row writers,
 * so the same rows give the same bytes. The streamed form holds about one piece at a time and
 * returns the report's totals without rows.
 */
#include "core/reports/report_csv.h"

#include <array>

namespace pendrel::reports {

namespace {

// Titles pair with the cells of add_row by position alone, so a column added or moved must change
// in both languages and there.
constexpr std::array<std::string_view, 11> kHeaderEs = {
    "Fecha", "Cliente", "Caso", "Tipo", "Duración (min)", "Facturado (min)", "Tarifa", "Importe",
    "Moneda", "Descripción", "Importe según tarifa"};
constexpr std::array<std::string_view, 11> kHeaderEn = {
    "Date", "Client", "Case", "Type", "Duration (min)", "Billed (min)", "Rate", "Amount",
    "Currency", "Description", "Amount at rates"};

// One line: the cells, already quoted, joined with "," and ended with CR LF.
void add_line(std::string& out, const std::array<std::string, 11>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    out += cells[i];
  }
  out += "\r\n";
}

void add_header(std::string& out, Lang lang) {
  // The UTF-8 byte order mark lets spreadsheet programs read accented letters correctly.
  out += "\xEF\xBB\xBF";
  std::array<std::string, 11> header;
  const auto& titles = lang == Lang::En ? kHeaderEn : kHeaderEs;
  for (std::size_t i = 0; i < titles.size(); ++i) header[i] = csv_cell(titles[i]);
  add_line(out, header);
}

// Rounding up makes 60 s one minute and 61 s two: (61 + 59) / 60 = 2.
void add_row(std::string& out, const ReportRow& r, Lang lang) {
  // Worked time in whole minutes, rounded up, in the wider type (always within 64 bits).
  const db::Figure worked_minutes =
      r.duration_s.is_number() ? db::Figure::of_wide((r.duration_s.wide() + 59) / 60) : r.duration_s;
  // A time that does not read is shown as it is stored (damaged: U+FFFD), never left empty.
  const std::string date = format_csv_datetime(r.opened_at);
  add_line(out, {csv_cell(date.empty() ? r.opened_at : date), csv_cell(r.archive_name),
                 csv_cell(case_cell(r, lang)), csv_cell(format_type_cell(r.lines, lang)),
                 csv_number_cell(figure_to_string(worked_minutes, lang)),
                 csv_number_cell(figure_to_string(r.billed_minutes, lang)),
                 csv_cell(format_rate_text(r.lines, r.currency, lang)),
                 csv_number_cell(plain_amount(r.amount_cents, lang)), csv_cell(r.currency),
                 csv_cell(r.summary.value_or(std::string())),
                 csv_number_cell(plain_amount(r.rate_amount_cents, lang))});
}

}  // namespace

std::string case_cell(const ReportRow& row, Lang lang) {
  if (row.case_number && row.case_title) {
    return "#" + figure_to_string(*row.case_number, lang) + " " + *row.case_title;
  }
  return "General";
}

std::string build_report_csv(const std::vector<ReportRow>& rows, Lang lang) {
  std::string out;
  add_header(out, lang);
  for (const ReportRow& r : rows) add_row(out, r, lang);
  return out;
}

ReportResult write_report_csv(db::Db* db, const ReportFilter& filter, Lang lang, const ByteSink& sink) {
  std::string piece;
  piece.reserve(kCsvPiece + 4096);
  add_header(piece, lang);
  ReportResult report = scan_report(db, filter, [&](ReportRow& row, std::int64_t) {
    add_row(piece, row, lang);
    // Tested after a whole row, so no row is split between pieces.
    if (piece.size() >= kCsvPiece) {
      sink(piece);
      piece.clear();
    }
  });
  // Sends what remains, the header alone when there are no rows; if the scan throws, this is
  // skipped though earlier pieces may be out.
  sink(piece);
  return report;
}

}  // namespace pendrel::reports
