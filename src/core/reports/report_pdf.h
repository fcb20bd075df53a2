// The typesetting of the report's data file into the PDF's bytes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pendrel::reports {

// The report template typeset with `data` (report_data). AppError export when the PDF cannot
// be made.
std::string render_report_pdf(const nlohmann::json& data);
// The same, letting `data` go as soon as it is written out for the template.
std::string render_report_pdf(nlohmann::json&& data);

}  // namespace pendrel::reports
