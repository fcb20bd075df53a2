#include "core/reports/report_csv.h"

#include <array>

namespace pendrel::reports {

namespace {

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
  out += "\xEF\xBB\xBF";
  std::array<std::string, 11> header;
  const auto& titles = lang == Lang::En ? kHeaderEn : kHeaderEs;
  for (std::size_t i = 0; i < titles.size(); ++i) header[i] = csv_cell(titles[i]);
  add_line(out, header);
}

void add_row(std::string& out, const ReportRow& r, Lang lang) {
  // Worked time in whole minutes, rounded up, without overflow near the 64-bit limit.
  const std::int64_t worked_minutes = saturate((static_cast<__int128>(r.duration_s) + 59) / 60);
  add_line(out, {csv_cell(format_csv_datetime(r.opened_at)), csv_cell(r.archive_name),
                 csv_cell(case_cell(r)), csv_cell(format_type_cell(r.lines, lang)),
                 csv_number_cell(i64_to_string(worked_minutes)),
                 csv_number_cell(i64_to_string(r.billed_minutes)),
                 csv_cell(format_rate_text(r.lines, r.currency, lang)),
                 csv_number_cell(plain_amount(r.amount_cents)), csv_cell(r.currency),
                 csv_cell(r.summary.value_or(std::string())),
                 csv_number_cell(plain_amount(r.rate_amount_cents))});
}

}  // namespace

std::string case_cell(const ReportRow& row) {
  if (row.case_number && row.case_title) {
    return "#" + i64_to_string(*row.case_number) + " " + *row.case_title;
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
    if (piece.size() >= kCsvPiece) {
      sink(piece);
      piece.clear();
    }
  });
  sink(piece);
  return report;
}

}  // namespace pendrel::reports
