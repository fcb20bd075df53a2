#include "app/running_exports.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"

namespace pendrel::app {
namespace {

std::vector<std::string> names_of(const std::vector<RunningExport>& list) {
  std::vector<std::string> names;
  for (const RunningExport& running : list) names.push_back(running.target.filename().string());
  return names;
}

// What the register lists: an export from the moment its target is known to its end, however
// it ends, in the order the exports started; and every change told to the listener.
TEST(RunningExports, ListsAnExportFromItsTargetToItsEnd) {
  RunningExports running;
  std::vector<std::vector<std::string>> told;
  running.set_listener([&told](const std::vector<RunningExport>& now) { told.push_back(names_of(now)); });

  std::optional<RunningExports::Export> report = running.track("report");
  std::optional<RunningExports::Export> document = running.track("document");
  EXPECT_TRUE(running.list().empty()) << "the dialog is still open: nothing is written yet";
  document->writing("/home/ana/Contrato.pdf");
  report->writing("/home/ana/Horas.csv");
  EXPECT_EQ(names_of(running.list()), (std::vector<std::string>{"Horas.csv", "Contrato.pdf"}));

  // The dialog asked again (the extension was added to a name that exists): listed once, under
  // the last name.
  document->writing("/home/ana/Contrato final.pdf");
  EXPECT_EQ(names_of(running.list()), (std::vector<std::string>{"Horas.csv", "Contrato final.pdf"}));

  // A failure ends an export as its end does.
  try {
    RunningExports::Export failing = running.track("backup");
    failing.writing("/media/usb/Pendrel.pendrel");
    throw std::runtime_error("the drive is full");
  } catch (const std::runtime_error&) {
  }
  document.reset();
  EXPECT_EQ(names_of(running.list()), std::vector<std::string>{"Horas.csv"});
  report.reset();
  EXPECT_TRUE(running.list().empty());

  // An export that ended before its target was known was never listed, and is not told.
  { RunningExports::Export cancelled_dialog = running.track("attachment"); }

  const std::vector<std::vector<std::string>> expected = {
      {"Contrato.pdf"},
      {"Horas.csv", "Contrato.pdf"},
      {"Horas.csv", "Contrato final.pdf"},
      {"Horas.csv", "Contrato final.pdf", "Pendrel.pendrel"},
      {"Horas.csv", "Contrato final.pdf"},
      {"Horas.csv"},
      {},
  };
  EXPECT_EQ(told, expected);
}

// Each export has its own stop: its caller giving it up stops it alone; stop_all() stops the
// ones listed; after stop_for_good() every later export begins stopped. A stopped export
// refuses to place its file.
TEST(RunningExports, StopsComeFromTheCallerTheCloseAndTheEndOfTheRun) {
  RunningExports running;
  std::stop_source first_caller;
  RunningExports::Export first = running.track("document", first_caller.get_token());
  RunningExports::Export second = running.track("report");
  RunningExports::Export in_dialog = running.track("backup");
  first.writing("/tmp/a.pdf");
  second.writing("/tmp/b.pdf");

  first_caller.request_stop();
  EXPECT_TRUE(first.stop().stop_requested());
  EXPECT_FALSE(second.stop().stop_requested());
  EXPECT_THROW(first.throw_if_stopped(), AppError);
  EXPECT_NO_THROW(second.throw_if_stopped());

  EXPECT_EQ(running.stop_all(), 2u);
  EXPECT_TRUE(second.stop().stop_requested());
  try {
    second.throw_if_stopped();
    ADD_FAILURE() << "a stopped export went on";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Cancelled);
  }
  EXPECT_FALSE(in_dialog.stop().stop_requested()) << "not writing yet when the close asked";

  running.stop_for_good();
  EXPECT_TRUE(running.track("archives").stop().stop_requested());
  // One that was in its dialog meanwhile stops once it starts to write.
  in_dialog.writing("/tmp/c.pendrel");
  EXPECT_TRUE(in_dialog.stop().stop_requested());
}

TEST(RunningExports, ThePageReceivesNamesAndPathsAsValidText) {
  RunningExports running;
  RunningExports::Export folder = running.track("archives");
  folder.writing("/home/ana/Clientes/");
  RunningExports::Export odd = running.track("attachment");
  odd.writing(std::string("/home/ana/a\xff.mp4"));
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"kind": "archives", "name": "Clientes", "path": "/home/ana/Clientes/"},
    {"kind": "attachment", "name": "a\ufffd.mp4", "path": "/home/ana/a\ufffd.mp4"}
  ])");
  EXPECT_EQ(running_exports_to_json(running.list()), expected);
}

}  // namespace
}  // namespace pendrel::app
