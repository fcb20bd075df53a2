// The typesetting of the report's data file into the PDF's bytes.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/export/typeset.h"
#include "core/reports/row_spill.h"

namespace pendrel::reports {

// The report template typeset with `data` (report_data). AppError export when the PDF cannot
// be made.
std::string render_report_pdf(const nlohmann::json& data);
// The same, letting `data` go as soon as it is written out for the template.
std::string render_report_pdf(nlohmann::json&& data);

// What the report's PDF is made from when its rows are not held: the data file without
// "rows", and the rows, each report_row_data's JSON text, set aside in order. The template
// reads them as "rows", and its table lays them out as they are read back.
struct ReportPdfSource {
  nlohmann::json data;
  std::optional<RowSpill> rows;  // none: no rows
};

// The same PDF as render_report_pdf of the whole data file, byte for byte, handed to `sink` in
// pieces as it is written (a failed render may have given some: the caller drops them). The
// data goes once written out, the rows once typeset. The characters it could not draw go to
// `undrawn` when given. AppError export, io when the rows cannot be read back, cancelled when
// `stop` ends the render, and what `sink` throws.
void render_report_pdf(ReportPdfSource&& source, const std::function<void(std::string_view bytes)>& sink,
                       exporting::Undrawn* undrawn = nullptr, std::stop_token stop = {});

}  // namespace pendrel::reports
