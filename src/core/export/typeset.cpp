/*
 * Hands templates and JSON data to the typesetting engine and turns its outcome into PDF bytes or
 * an AppError. The render functions differ in when the data is made, when it is freed and where
 * the bytes go; all of them write the data out through data_text_of and pass the outcome to
 * pdf_of. They give the engine embedded_typeset_resources as a function, uncalled, so the moment
 * of loading the assets is left to the engine.
 */
#include "core/export/typeset.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/assets/assets.h"
#include "core/util/app_error.h"
#include "lib/typeset/face_list.h"

namespace pendrel::exporting {
namespace {

std::string_view required_asset(const std::string& path) {
  auto bytes = assets::find(path);
  if (!bytes) throw std::runtime_error("missing asset " + path);
  return *bytes;
}

}  // namespace

typeset::Resources embedded_typeset_resources() {
  typeset::Resources r;
  for (std::string_view face : typeset::face_files(required_asset("assets/fonts/faces.txt")))
    r.faces.push_back(required_asset("assets/fonts/" + std::string(face)));
  r.hyphen_es = required_asset("assets/hyphen/hyph_es.dic");
  r.hyphen_en = required_asset("assets/hyphen/hyph_en_US.dic");
  return r;
}

std::string_view stored_template(std::string_view name) {
  return required_asset("assets/templates/" + std::string(name) + ".tpl");
}

namespace {

std::string data_text_of(const nlohmann::json& data) {
  try {
    // dump throws, for instance, on a string that is not valid UTF-8.
    return data.dump();
  } catch (const nlohmann::json::exception& e) {
    throw AppError::serialization(e.what());
  }
}

std::string pdf_of(typeset::RenderOutcome out, Undrawn* undrawn) {
  // Looked at before `ok`, so a stopped render counts as cancelled even if it also reports
  // failure. `undrawn` is filled only on success and keeps its old value when this function
  // throws.
  if (out.stopped) throw AppError::cancelled();
  if (!out.ok) {
    std::string joined;
    for (const std::string& m : out.errors) {
      if (!joined.empty()) joined += "; ";
      joined += m;
    }
    throw AppError::export_failed(joined);
  }
  if (undrawn) *undrawn = std::move(out.undrawn);
  return std::move(out.pdf);
}

}  // namespace

std::string render_typeset_pdf(std::string_view template_text, const nlohmann::json& data, Undrawn* undrawn,
                               std::stop_token stop) {
  return pdf_of(typeset::render(template_text, data_text_of(data), embedded_typeset_resources, std::move(stop)),
                undrawn);
}

std::string render_typeset_pdf(std::string_view template_text, nlohmann::json&& data, Undrawn* undrawn,
                               std::stop_token stop) {
  std::string text = data_text_of(data);
  // The swap moves the tree into a temporary that dies at this semicolon, so the caller's object
  // is null before the render starts and only the text is still held here.
  nlohmann::json().swap(data);
  return pdf_of(
      typeset::render_taking_data(template_text, std::move(text), embedded_typeset_resources, std::move(stop)),
      undrawn);
}

std::string render_typeset_pdf_making_data(std::string_view template_text,
                                           const std::function<nlohmann::json()>& make_data, Undrawn* undrawn,
                                           std::stop_token stop) {
  const std::function<std::string()> make_text = [&make_data] {
    nlohmann::json data = make_data();
    return data_text_of(data);
  };
  return pdf_of(typeset::render_making_data(template_text, make_text, embedded_typeset_resources, std::move(stop)),
                undrawn);
}

void render_typeset_pdf(std::string_view template_text, nlohmann::json&& data, const typeset::DataStreams& streams,
                        const typeset::ByteSink& sink, Undrawn* undrawn, std::stop_token stop) {
  std::string text = data_text_of(data);
  nlohmann::json().swap(data);
  // The bytes have gone to `sink`, so the returned string is dropped; pdf_of is still needed to
  // throw on failure and to fill `undrawn`.
  pdf_of(typeset::render_streaming(template_text, std::move(text), streams, sink, embedded_typeset_resources,
                                   std::move(stop)),
         undrawn);
}

}  // namespace pendrel::exporting
