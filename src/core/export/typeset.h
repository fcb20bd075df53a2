// The program's side of the typesetting engine: its faces, hyphenation patterns and stored
// templates come from the embedded assets, and its failures become AppError.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/typeset/engine.h"

namespace pendrel::exporting {

// The characters a PDF could not draw: no face of the program's nor any installed on the
// computer has them, and each shows as a box with its code. Ascending, each once. The PDF is
// written all the same; the export's answer names them (export_answer.h).
using Undrawn = std::vector<char32_t>;

// Compiles a stored layout template with `data` offered to it as "/data.json" (compact, keys
// in ascending byte order) and answers the PDF bytes. Throws AppError serialization when the
// data cannot be written as JSON, AppError export with the engine's messages joined with "; "
// when the template does not compile or the PDF cannot be written, AppError cancelled when the
// render was stopped (its `stop` was requested: the caller gave up; or typeset::stop_renders:
// the program exits). Each of these gives the characters it could not draw to `undrawn` when
// given.
std::string render_typeset_pdf(std::string_view template_text, const nlohmann::json& data,
                               Undrawn* undrawn = nullptr, std::stop_token stop = {});
// The same, letting `data` go once it is written out and its text once the template is
// compiled, before the document is laid out.
std::string render_typeset_pdf(std::string_view template_text, nlohmann::json&& data, Undrawn* undrawn = nullptr,
                               std::stop_token stop = {});
// The same with the data made by `make_data` in the render's turn, on the engine's render
// thread (see typeset::render_making_data): a burst of exports holds the data of the one that
// renders only, and the renders do not wait on the others building theirs.
std::string render_typeset_pdf_making_data(std::string_view template_text,
                                           const std::function<nlohmann::json()>& make_data,
                                           Undrawn* undrawn = nullptr, std::stop_token stop = {});

// The same with lists of the data handed over apart from it, item by item (typeset::DataStream),
// read while the document is laid out, and the PDF's bytes handed to `sink` as they are written
// (on failure, some may have been: the caller drops them). What a stream or the sink throws is
// thrown here.
void render_typeset_pdf(std::string_view template_text, nlohmann::json&& data, const typeset::DataStreams& streams,
                        const typeset::ByteSink& sink, Undrawn* undrawn = nullptr, std::stop_token stop = {});

// The text of a stored template by its name ("document", "report"): assets/templates/NAME.tpl.
std::string_view stored_template(std::string_view name);

// The embedded faces in the order of assets/fonts/faces.txt (the font index) and the
// hyphenation patterns.
typeset::Resources embedded_typeset_resources();

}  // namespace pendrel::exporting
