// The folder export of a large client's archive: 200, 800 and 1,600 cases of two attachments
// each, exported from a store opened as the program opens it. Each size is exported twice in
// one run: as the program does, with the record that lists every file before it is written
// (what lets the next run take back an export killed on its way), and the same export without
// the records' list (a temporary trigger drops its rows; the record's own row stays). The
// exported folder is on /dev/shm where there is one, which the kernel counts no disk writes
// for, so that the process's written bytes ("write_bytes" of /proc/self/io) are those of the
// data folder: the database's pages, its log and their checkpoints.
//
// Counters: s and s_without (the export's time), data_MB and data_MB_without, and
// list_KiB_per_file, the list's share of the data folder's bytes for each file exported. The
// list is written a name at a time, so that share stays the same at every size: the bytes
// written grow with the files, not with their square.
//
// BM_OtherCommandDuringALargeAttachment exports a client whose one attachment holds 300 MB, taking
// the state's lock as the program's command does, while another thread takes the same lock over
// and over as every other command does: longest_wait_s is the longest that thread waited.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/runtime.h"
#include "core/archive_export/export.h"
#include "core/attachments/records.h"
#include "core/db/db.h"
#include "core/eventlog/pending_placing.h"
#include "core/util/ids.h"
#include "media/import.h"
#include "process_work.h"
#include "program_store.h"
#include "summary_reporter.h"
#include "temp_folder.h"
#include "unlocked_state.h"

namespace {

namespace fs = std::filesystem;
using namespace pendrel;

// An unlocked state on a data folder holding one archive of `cases` cases with two attachments
// each: two files are imported as the program imports them, and each case gets rows of its own
// for them (an attachment row names its sealed file; two rows may name one).
struct Practice {
  bench::TempFolder data{"pendrel-archive-export-bench"};
  std::string archive_id = util::new_id();
  std::optional<app::AppState> state;

  explicit Practice(int cases) {
    state.emplace(bench::unlocked_with_one_archive(data.path, archive_id, "Ana Pérez"));

    const fs::path sources = data.path / "sources";
    fs::create_directories(sources);
    std::vector<fs::path> files;
    for (const char* name : {"Contrato firmado.pdf", "Poder notarial.pdf"}) {
      files.push_back(sources / name);
      std::ofstream(files.back(), std::ios::binary) << std::string(20 * 1024, name[0]);
    }
    const std::vector<attachments::Attachment> imported =
        media::import_files(*state, archive_id, std::nullopt, files);
    if (imported.size() != files.size()) std::abort();

    auto guard = state->lock();
    db::Db& store = guard->open_db->db;
    db::Tx tx(store);
    db::Stmt add_case = store.prepare(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, '2025-02-01', 'x', 'x')");
    db::Stmt add_attachment = store.prepare(
        "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, blob, "
        "wrapped_key, created_at, updated_at) SELECT ?1, archive_id, ?2, session_id, kind, filename, mime, size, "
        "blake3, blob, wrapped_key, created_at, updated_at FROM attachment WHERE id = ?3");
    for (int c = 1; c <= cases; ++c) {
      const std::string case_id = util::new_id();
      add_case.bind_all(case_id, archive_id, c, "Demanda laboral " + std::to_string(c)).run();
      add_case.reset();
      for (const attachments::Attachment& attachment : imported) {
        add_attachment.bind_all(util::new_id(), case_id, attachment.id).run();
        add_attachment.reset();
      }
    }
    for (const attachments::Attachment& attachment : imported) {
      store.prepare("UPDATE attachment SET deleted_at = 'x' WHERE id = ?1").bind(1, attachment.id).run();
    }
    tx.commit();
    // The records' tables, made as the first export makes them, so that a trigger can be put on
    // the list's.
    eventlog::forget_placing(store, eventlog::note_folder_placing(store, data.path / "none", std::nullopt,
                                                                  std::nullopt, std::vector<std::string>{}));
    fs::remove_all(sources);
  }

  struct Figures {
    double seconds = 0;
    double data_bytes = 0;
    int files = 0;
  };

  // One export into a fresh folder of `out`, removed after.
  Figures export_once(const fs::path& out, bool with_list) {
    auto guard = state->lock();
    db::Db& db = guard->open_db->db;
    if (!with_list) {
      db.exec(
          "CREATE TEMP TRIGGER no_list BEFORE INSERT ON main.local_pending_placing_written "
          "BEGIN SELECT RAISE(IGNORE); END;");
    }
    const archive_export::ExportSource source{db,
                                              std::span<const std::uint8_t, 32>(guard->open_db->key.data(), 32),
                                              data.path / "vault",
                                              guard->open_session_id,
                                              guard->clock,
                                              ""};
    const archive_export::ChosenFolder chosen(out, [](const fs::path&) {});
    Figures figures;
    const std::int64_t written_before = bench::process_disk_write_bytes();
    const auto start = std::chrono::steady_clock::now();
    const archive_export::ExportedArchive exported =
        archive_export::export_archive_to_folder(source, archive_id, chosen, "es");
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.data_bytes = static_cast<double>(bench::process_disk_write_bytes() - written_before);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(exported.folder)) {
      if (entry.is_regular_file()) ++figures.files;
    }
    fs::remove_all(exported.folder);
    if (!with_list) db.exec("DROP TRIGGER temp.no_list;");
    return figures;
  }
};

fs::path export_folder_parent() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void BM_FolderExport(benchmark::State& state) {
  const int cases = static_cast<int>(state.range(0));
  Practice practice(cases);
  std::string pattern = (export_folder_parent() / "pendrel-archive-export-out-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path out = pattern;
  Practice::Figures with, without;
  for (auto _ : state) {
    without = practice.export_once(out, false);
    with = practice.export_once(out, true);
    state.SetIterationTime(with.seconds);
  }
  fs::remove_all(out);
  state.counters["s"] = with.seconds;
  state.counters["s_without"] = without.seconds;
  state.counters["data_MB"] = with.data_bytes / 1e6;
  state.counters["data_MB_without"] = without.data_bytes / 1e6;
  state.counters["files"] = with.files;
  state.counters["list_KiB_per_file"] = (with.data_bytes - without.data_bytes) / 1024 / std::max(with.files, 1);
}
BENCHMARK(BM_FolderExport)->Arg(200)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// An unlocked state on a data folder holding one archive with one attachment of `bytes`.
struct LargeAttachment {
  bench::TempFolder data{"pendrel-archive-export-large"};
  std::string archive_id = util::new_id();
  std::optional<app::AppState> state;

  explicit LargeAttachment(std::size_t bytes) {
    state.emplace(bench::unlocked_with_one_archive(data.path, archive_id, "Ana Pérez"));
    const fs::path source = data.path / "grabación.wav";
    {
      std::ofstream out(source, std::ios::binary);
      const std::string chunk(1 << 20, 'a');
      for (std::size_t written = 0; written < bytes; written += chunk.size()) out << chunk;
    }
    if (media::import_files(*state, archive_id, std::nullopt, {source}).size() != 1) std::abort();
    fs::remove(source);
  }
};

void BM_OtherCommandDuringALargeAttachment(benchmark::State& state) {
  LargeAttachment practice(static_cast<std::size_t>(state.range(0)) << 20);
  std::string pattern = (export_folder_parent() / "pendrel-archive-export-large-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path out = pattern;
  app::AppState& shared = *practice.state;
  double longest = 0;
  double seconds = 0;
  for (auto _ : state) {
    const archive_export::WithSource with_source = [&](const std::function<void(const archive_export::ExportSource&)>& work) {
      auto guard = shared.lock();
      const archive_export::ExportSource source{guard->open_db->db,
                                                std::span<const std::uint8_t, 32>(guard->open_db->key.data(), 32),
                                                practice.data.path / "vault",
                                                guard->open_session_id,
                                                guard->clock,
                                                ""};
      work(source);
    };
    std::atomic<bool> done = false;
    std::thread other([&] {
      while (!done.load()) {
        const auto asked = std::chrono::steady_clock::now();
        { auto guard = shared.lock(); }
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const archive_export::ChosenFolder chosen(out, [](const fs::path&) {});
    const auto start = std::chrono::steady_clock::now();
    const archive_export::ExportedArchive exported =
        archive_export::export_archive_to_folder(with_source, practice.archive_id, chosen, "es");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    other.join();
    if (exported.attachments != 1) std::abort();
    state.SetIterationTime(seconds);
    fs::remove_all(exported.folder);
  }
  fs::remove_all(out);
  state.counters["s"] = seconds;
  state.counters["longest_wait_s"] = longest;
}
BENCHMARK(BM_OtherCommandDuringALargeAttachment)->Arg(300)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void print_summary(const bench::SummaryReporter& reporter) {
  std::printf("\nfolder export: time and bytes written into the data folder, with the list of files / without\n");
  for (const int cases : {200, 800, 1600}) {
    const auto row = reporter.find("BM_FolderExport/" + std::to_string(cases));
    if (!row) continue;
    std::printf("%5d cases, %5.0f files: %6.2f s / %6.2f s, %8.2f MB / %8.2f MB, the list %.2f KiB per file\n", cases,
                row->counter("files", 0), row->counter("s", 0), row->counter("s_without", 0),
                row->counter("data_MB", 0), row->counter("data_MB_without", 0), row->counter("list_KiB_per_file", 0));
  }
  if (const auto row = reporter.find("BM_OtherCommandDuringALargeAttachment/300")) {
    std::printf("a 300 MB attachment exported in %.2f s: another command waited at most %.3f s\n", row->counter("s", 0),
                row->counter("longest_wait_s", 0));
  }
}

}  // namespace

int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, print_summary); }
