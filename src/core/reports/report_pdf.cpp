/*
 * Typesets the stored "report" template into a PDF, from a whole data document returned as bytes,
 * or from data and set-aside rows whose PDF goes to a sink in pieces.
 */
#include "core/reports/report_pdf.h"

#include "core/export/typeset.h"

namespace pendrel::reports {

std::string render_report_pdf(const nlohmann::json& data) {
  return exporting::render_typeset_pdf(exporting::stored_template("report"), data);
}

std::string render_report_pdf(nlohmann::json&& data) {
  return exporting::render_typeset_pdf(exporting::stored_template("report"), std::move(data));
}

void render_report_pdf(ReportPdfSource&& source, const std::function<void(std::string_view bytes)>& sink,
                       exporting::Undrawn* undrawn, std::stop_token stop) {
  // A moved-from optional still counts as holding a value, hence the reset.
  std::optional<RowSpill> rows = std::move(source.rows);
  source.rows.reset();
  typeset::DataStreams streams;
  typeset::DataStream& stream = streams["rows"];
  stream.count = rows ? rows->count() : 0;
  // Holds the local `rows` by reference, so it is valid only until this function returns.
  stream.read = [&rows](const std::function<void(std::string_view)>& each) {
    if (rows) rows->read(each);
  };
  exporting::render_typeset_pdf(exporting::stored_template("report"), std::move(source.data), streams, sink, undrawn,
                                std::move(stop));
}

}  // namespace pendrel::reports
