// The commands that write where the lawyer chooses, with the names the file system allows:
// every one of up to 255 bytes, and folders named on another system (bytes that are not
// UTF-8), whose names the answers show with U+FFFD in place of each bad sequence.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "core/util/valid_utf8.h"

namespace pendrel::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class PathCommands : public test_support::CommandTest {
 protected:
  PathCommands() {
    fs::create_directories(data_);
    fs::create_directories(folder_);
    {
      auto guard = services_->state.lock();
      guard->data_dir = data_;
      guard->kdf = keys::KdfParams{8, 1, 1};
    }
    ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                              {"bar_number", "B-1"}}},
                 {"password", "correct horse"},
                 {"locale", "es"}});
  }

  std::string make_document(const std::string& archive, const std::string& title) {
    return ok("create_document", {{"archiveId", archive}, {"caseId", nullptr}, {"title", title},
                                  {"bodyJson", R"({"type":"doc","content":[{"type":"paragraph"}]})"},
                                  {"templateRef", nullptr}})["id"];
  }
  static json report_request(const std::string& file_name, bool csv) {
    return {{"filter", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2026-02-01T00:00:00Z"}, {"archive_id", nullptr},
                        {"case_id", nullptr}, {"revision_type_ids", json::array()}}},
            {"csv", csv}, {"lang", "es"}, {"title", "Informe"}, {"subtitle", ""}, {"file_name", file_name}};
  }

  // The path as every answer shows it.
  static std::string shown(const fs::path& path) { return util::valid_utf8_text(path.string()); }

  // The data folder's own path must be UTF-8 (the database refuses any other); what the
  // lawyer picks in a dialog need not be.
  const fs::path data_ = dir_ / "data";
  const fs::path folder_ = dir_ / "Expedientes \xe9";  // Latin-1
};

TEST_F(PathCommands, EachCommandAnswersItsPathInAFolderNamedInLatin1) {
  const std::string archive =
      ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});
  const std::string document = make_document(archive, "Acta");
  const fs::path picked = folder_ / "contrato \xe9.txt";
  pendrel::testing::write_file(picked, "firmado");
  std::string attachment;

  struct Case {
    const char* command;
    Body args;
    std::function<void()> dialogs;  // the dialog answers the call meets
    const char* pointer;            // where the answer holds the path
    fs::path path;                  // the path the answer names (empty: checked by `prefix`)
    fs::path prefix;                // a folder the named path lies in
  };
  const Case cases[] = {
      {"pick_files", Body::object(), [&] { host_.open_answer = std::vector<fs::path>{picked}; }, "/names/0",
       "contrato \xe9.txt", {}},
      {"export_document", {{"id", document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}},
       [&] { host_.save_answer = folder_ / "Acta.pdf"; }, "", folder_ / "Acta.pdf", {}},
      {"export_document", {{"id", document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Acta"}},
       [&] { host_.save_answer = folder_ / "Acta \xe9.docx"; }, "", folder_ / "Acta \xe9.docx", {}},
      {"export_report", {{"req", report_request("Informe.csv", true)}}, [&] { host_.save_answer = folder_ / "Informe.csv"; }, "",
       folder_ / "Informe.csv", {}},
      {"export_archives", {{"ids", {archive}}, {"lang", "es"}}, [&] { host_.folder_answer = folder_; }, "/0/folder", {},
       folder_},
      {"save_attachment_copy", Body::object(), [&] { host_.save_answer = folder_ / "copia.txt"; }, "",
       folder_ / "copia.txt", {}},
      {"create_backup", Body::object(), [&] { host_.save_answer = folder_ / "Respaldo.pendrel"; }, "/path",
       folder_ / "Respaldo.pendrel", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    c.dialogs();
    Body args = c.args;
    if (std::string_view(c.command) == "save_attachment_copy") {
      if (attachment.empty()) {
        const std::uint64_t token = ok("pick_files")["token"];
        attachment = ok("import_pending", {{"token", token}, {"archiveId", archive}, {"caseId", nullptr},
                                           {"skip", json::array()}})[0]["id"];
      }
      args = {{"id", attachment}};
    }
    const ports::Reply reply = call(c.command, args);
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    const json& named = reply.value.at(json::json_pointer(c.pointer));
    ASSERT_TRUE(named.is_string()) << reply.text;
    const std::string text = named.get<std::string>();
    if (!c.path.empty()) {
      EXPECT_EQ(text, shown(c.path));
      if (c.path.is_absolute()) EXPECT_TRUE(fs::exists(c.path)) << "the work was done";
    } else {
      EXPECT_EQ(text.rfind(shown(c.prefix) + "/", 0), 0u) << text;
    }
  }

  // An error that names the path is written the same way.
  host_.save_answer = folder_ / "missing" / "Acta.pdf";
  const json failed = error("export_document", {{"id", document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}});
  EXPECT_NE(failed.dump().find(shown(folder_ / "missing")), std::string::npos) << failed.dump();

}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PathCommands, SaveTargetsOfUpTo255BytesAreWrittenWithNothingElseBesideThem) {
  const std::string archive =
      ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});
  const std::string document = make_document(archive, "Acta");
  const fs::path out = dir_ / "out";
  fs::create_directory(out);

  struct Case {
    const char* command;
    std::string extension;
    std::function<Body(const std::string& name)> args;
  };
  const Case cases[] = {
      {"export_document", ".pdf",
       [&](const std::string&) { return Body{{"id", document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}; }},
      {"export_document", ".docx",
       [&](const std::string&) { return Body{{"id", document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Acta"}}; }},
      {"export_report", ".csv", [&](const std::string& name) { return Body{{"req", report_request(name, true)}}; }},
      {"export_report", ".pdf", [&](const std::string& name) { return Body{{"req", report_request(name, false)}}; }},
      {"create_backup", ".pendrel", [](const std::string&) { return Body::object(); }},
  };
  for (const Case& c : cases) {
    // The shortest name that failed and the longest the file system takes, the second written
    // twice: the second time over the first.
    for (const std::size_t length : {248u, 255u, 255u}) {
      const std::string name = std::string(length - c.extension.size(), 'a') + c.extension;
      SCOPED_TRACE(std::string(c.command) + " " + c.extension + " " + std::to_string(length));
      host_.save_answer = out / name;
      EXPECT_EQ(call(c.command, c.args(name)).kind, ports::Reply::Kind::Ok);
      EXPECT_EQ(names_in(out), std::vector<std::string>{name});
      EXPECT_GT(fs::file_size(out / name), 0u);
      if (length == 255) continue;
      fs::remove(out / name);
    }
    fs::remove_all(out);
    fs::create_directory(out);
  }
}

TEST_F(PathCommands, ADocumentTitleOfLongCharactersFitsTheFolderExportWithItsExtension) {
  const std::string archive =
      ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});
  std::string title;
  for (int i = 0; i < 75; ++i) title += "😀";  // four bytes each
  make_document(archive, title);
  make_document(archive, title);
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  host_.folder_answer = out;
  const json exported = ok("export_archives", {{"ids", {archive}}, {"lang", "es"}});
  EXPECT_EQ(exported[0]["documents"], 2);
  const fs::path documents = fs::path(exported[0]["folder"].get<std::string>()) / "General" / "Documentos";
  const std::vector<std::string> names = names_in(documents);
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf") << name;
  }
}

}  // namespace
}  // namespace pendrel::commands
