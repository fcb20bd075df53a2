// The program's side of the typesetting engine: the faces it embeds and its stored templates.
#include "core/export/typeset.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/assets/assets.h"
#include "core/export/test_pdf.h"
#include "lib/typeset/face_list.h"

namespace pendrel::exporting {
namespace {

using nlohmann::json;
using test_pdf::pdf_text;

// A font added to the folder but missing from the face list would never reach a PDF; a name of
// the list with no file fails every render.
TEST(TypesetResources, TheFaceListNamesEveryEmbeddedFontOnce) {
  // A multiset keeps repeats, so a face listed twice makes the two sides differ where a set would
  // hide it.
  std::multiset<std::string> listed;
  for (std::string_view face : typeset::face_files(*assets::find("assets/fonts/faces.txt")))
    listed.insert("assets/fonts/" + std::string(face));
  std::multiset<std::string> embedded;
  // Only font files count, since the folder also holds faces.txt.
  for (const std::string& path : assets::list())
    if (path.starts_with("assets/fonts/") && (path.ends_with(".otf") || path.ends_with(".ttf")))
      embedded.insert(path);
  EXPECT_EQ(listed, embedded);
  EXPECT_EQ(embedded_typeset_resources().faces.size(), listed.size());
}

// Data in the shape the report template reads. Amounts, dates and durations are finished texts, so
// nothing here is added up: the total stays $1,250.00 whatever `rows` is. `rows` sets the length
// of the row list and the number on the sessions card.
json report_sample(int rows) {
  json data = {
      {"meta",
       {{"title", "Informe de facturación"},
        {"subtitle", "Todos los clientes · 1 nov 2025 – 30 nov 2025"},
        {"lang", "es"},
        {"firm", "Bufete Rivera & Asociados"},
        {"lawyer", "Ana Rivera · Colegiado núm. 12345 · ana@example.com"},
        {"generated", "Generado 5 dic 2025, 14:05"}}},
      {"labels",
       {{"page", "Página"}, {"by_type", "Por tipo de revisión"}, {"total", "Total"},
        {"empty", "No hay sesiones en este período."},
        {"adjusted", "* Importe modificado a mano (la tarifa da otro importe); vea el registro de cambios."},
        {"changes", "Registro de cambios"}}},
      {"cards", json::array({{{"label", "Total facturado"}, {"value", "$1,250.00"}},
                             {{"label", "Tiempo trabajado"}, {"value", "12 h 30 min"}},
                             {{"label", "Tiempo facturado"}, {"value", "12 h 45 min"}},
                             {{"label", "Sesiones"}, {"value", std::to_string(rows)}}})},
      {"columns", {"Fecha", "Cliente", "Caso", "Tipo", "Duración", "Tarifa", "Descripción", "Importe"}},
      {"type_columns", {"Tipo", "Sesiones", "Tiempo", "Importe"}},
      {"change_columns", {"Modificado", "Cliente", "Sesión", "Qué cambió", "Motivo"}},
      {"any_adjusted", true},
      {"total", "$1,250.00"},
      {"by_type", json::array({{{"label", "Consulta"}, {"sessions", "3"}, {"duration", "2 h"}, {"amount", "$300.00"}}})},
      {"changes", json::array({{{"edited", "3 nov 2025, 10:00"}, {"client", "Pérez"}, {"session", "1 nov 2025, 09:00"},
                                {"what", "Tipo: Consulta → Vista; Tiempo: 1 h → 2 h"}, {"reason", "corrección"}}})},
  };
  // Made as an array from the start, so that zero rows give an empty list; a default json would be
  // null.
  json list = json::array();
  // Rows whose number divides by 7 get the starred amount: 7, 14 and so on to 77, which is 11 of
  // 80.
  for (int i = 1; i <= rows; ++i)
    list.push_back({{"date", "1 nov 2025, 09:00"}, {"client", "Cliente número " + std::to_string(i)},
                    {"case", "#2 Divorcio"}, {"kind", "Consulta (1 h 30 min) + Vista (30 min)"},
                    {"duration", "2 h"}, {"rate", "$150.00/h"},
                    {"summary", "Reunión con el cliente para revisar la demanda y preparar la contestación"},
                    {"amount", i % 7 ? "$300.00" : "$250.00 *"}});
  data["rows"] = list;
  return data;
}

TEST(TypesetTemplates, TheReportTemplateLaysOutTheBillingReport) {
  // The name given to pdf_text also has the first two pages drawn as images. pdf_text collapses
  // runs of blanks, so column headings can be looked up below with single spaces between them.
  const std::string text = pdf_text(render_typeset_pdf(stored_template("report"), report_sample(80)), "report");
  // Each page ends with a form feed, so this asks for at least three pages, enough for the table
  // to run over a page break.
  EXPECT_GE(std::count(text.begin(), text.end(), '\f'), 3);
  for (const char* e : {"Bufete Rivera & Asociados", "Generado 5 dic 2025, 14:05", "Informe de facturación",
                        "Total facturado", "$1,250.00", "Fecha Cliente Caso Tipo Duración Tarifa Descripción Importe",
                        "Por tipo de revisión", "Total: $1,250.00", "* Importe modificado",
                        "Registro de cambios", "Tipo: Consulta → Vista", "Página 1 / "})
    EXPECT_NE(text.find(e), std::string::npos) << e;
  // Every row is there (a client's name may wrap in its column).
  std::size_t clients = 0;
  // Each search starts one past the last hit. In the sample data these words stand only in the
  // client cells, so the count is the number of rows drawn.
  for (std::size_t at = text.find("Cliente número"); at != std::string::npos; at = text.find("Cliente número", at + 1))
    ++clients;
  EXPECT_EQ(clients, 80u);
  // The header row is repeated on the second page.
  EXPECT_NE(text.find("Fecha Cliente Caso", text.find('\f')), std::string::npos);

  // report_sample fills the summary by type and the change log even for zero rows, so they are
  // emptied here too, and the note on adjusted amounts is switched off.
  json empty = report_sample(0);
  empty["by_type"] = json::array();
  empty["changes"] = json::array();
  empty["any_adjusted"] = false;
  // A name of its own keeps these images from overwriting those of the full report.
  const std::string etext = pdf_text(render_typeset_pdf(stored_template("report"), empty), "report-empty");
  EXPECT_NE(etext.find("No hay sesiones en este período."), std::string::npos);
  // With no rows the table heading goes as well, while the total, a text of its own in the data,
  // is still printed.
  EXPECT_EQ(etext.find("Fecha Cliente"), std::string::npos);
  EXPECT_EQ(etext.find("Registro de cambios"), std::string::npos);
  EXPECT_NE(etext.find("Total: $1,250.00"), std::string::npos);
}

}  // namespace
}  // namespace pendrel::exporting
