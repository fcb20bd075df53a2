// Importing attachments and previewing them.
//
// ImportVsBareSeal: 100 files totalling 1 GiB (PENDREL_BENCH_IMPORT_MIB changes the total)
// imported through media::import_files (seal outside the lock, then one transaction with
// de-duplication lookups and log entries), next to vault_put_file of the same files in the same
// run: the bare seal + BLAKE3 floor. Counters: import_MiBps, bare_MiBps, ratio (goal >= 0.75)
// and peak_growth_KiB, the growth of the resident set's high-water mark during the import (goal:
// a few segments, not the file size).
//
// PreviewCsv25MiB and PreviewDocx20000Paragraphs: the time of one render of the largest CSV a
// preview takes and of a Word document of 20,000 paragraphs (decoding, sniffing, table or
// package, XML tree and walk), from the plaintext in memory.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/attachments/records.h"
#include "core/db/db.h"
#include "core/db/migrations.h"
#include "core/preview/preview.h"
#include "core/util/ids.h"
#include "core/vault/put_file.h"
#include "media/import.h"

namespace {

namespace fs = std::filesystem;
using namespace pendrel;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// 100 files of pseudo-random bytes, each different.
std::vector<fs::path> write_sources(const fs::path& dir, std::size_t total) {
  fs::create_directories(dir);
  std::vector<fs::path> paths;
  const std::size_t each = total / 100;
  std::vector<char> block(1 << 20);
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 100; ++i) {
    fs::path path = dir / ("file-" + std::to_string(i) + ".bin");
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < each; done += block.size()) {
      for (std::size_t j = 0; j < block.size(); j += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(block.data() + j, &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), each - done)));
    }
    paths.push_back(path);
  }
  return paths;
}

// An unlocked state with a work session open on a new archive.
app::AppState open_state(const fs::path& data_dir, std::string& archive_id) {
  db::Db db = db::Db::open(data_dir / "store.db");
  db::run_migrations(db, data_dir / "backups", "bench", [](db::Db&, const std::string&) -> std::string {
    throw std::logic_error("a new database needs no copy");
  });
  archive_id = util::new_id();
  const std::string session_id = util::new_id();
  db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', 'A', ?2, ?2)")
      .bind_all(archive_id, std::string("2026-01-01T00:00:00Z"))
      .run();
  db.prepare("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)")
      .bind_all(session_id, archive_id, std::string("2026-01-01T00:00:00Z"))
      .run();
  app::StateRecord record;
  record.data_dir = data_dir;
  record.clock = app::system_clock();
  record.open_session_id = session_id;
  util::SecretBytes key(32);
  for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(i);
  record.open_db = app::OpenDatabase{std::move(db), std::move(key)};
  return app::AppState(std::move(record));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ImportVsBareSeal(benchmark::State& state) {
  std::size_t mib = 1024;
  if (const char* env = std::getenv("PENDREL_BENCH_IMPORT_MIB")) mib = std::strtoul(env, nullptr, 10);
  const std::size_t total = mib << 20;
  const fs::path dir = fresh_dir("pendrel-import-bench");
  const std::vector<fs::path> sources = write_sources(dir / "sources", total);
  double import_s = 0, bare_s = 0;
  long growth = 0;
  for (auto _ : state) {
    const fs::path bare_vault = dir / "bare-vault";
    auto start = std::chrono::steady_clock::now();
    for (const auto& path : sources) benchmark::DoNotOptimize(vault::vault_put_file(bare_vault, path));
    bare_s += seconds_since(start);
    fs::remove_all(bare_vault);

    const fs::path data = dir / "data";
    fs::remove_all(data);
    fs::create_directories(data);
    std::string archive_id;
    app::AppState app_state = open_state(data, archive_id);
    reset_peak();
    const long before = status_kib("VmHWM:");
    start = std::chrono::steady_clock::now();
    auto added = media::import_files(app_state, archive_id, std::nullopt, sources);
    const double took = seconds_since(start);
    growth = std::max(growth, status_kib("VmHWM:") - before);
    import_s += took;
    state.SetIterationTime(took);
    if (added.size() != sources.size()) state.SkipWithError("not every file was added");
  }
  const double bytes = static_cast<double>(total) * static_cast<double>(state.iterations());
  state.counters["import_MiBps"] = bytes / import_s / (1 << 20);
  state.counters["bare_MiBps"] = bytes / bare_s / (1 << 20);
  state.counters["ratio"] = bare_s / import_s;
  state.counters["peak_growth_KiB"] = static_cast<double>(growth);
  fs::remove_all(dir);
}
BENCHMARK(ImportVsBareSeal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void PreviewCsv25MiB(benchmark::State& state) {
  std::string csv;
  csv.reserve(preview::kPreviewMaxFileBytes);
  for (int row = 0; csv.size() + 200 < static_cast<std::size_t>(preview::kPreviewMaxFileBytes); ++row) {
    csv += std::to_string(row) + ";Jos\xC3\xA9 P\xC3\xA9rez;\"Calle Mayor, 12\";2026-01-05;1234,56;\"nota con \"\"comillas\"\"\"\n";
  }
  const std::vector<std::uint8_t> bytes(csv.begin(), csv.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(preview::render_preview(attachments::PreviewKind::Csv, bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(PreviewCsv25MiB)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> docx_with_paragraphs(int count) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int i = 0; i < count; ++i) {
    xml += "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Cl\xC3\xA1usula " +
           std::to_string(i) + ".</w:t></w:r><w:r><w:t xml:space=\"preserve\"> El arrendatario se obliga a pagar.</w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, xml.data(), xml.size(), 0), 0);
  zip_close(archive);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

void PreviewDocx20000Paragraphs(benchmark::State& state) {
  const std::vector<std::uint8_t> docx = docx_with_paragraphs(20000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(preview::render_preview(attachments::PreviewKind::Docx, docx));
  }
}
BENCHMARK(PreviewDocx20000Paragraphs)->Unit(benchmark::kMillisecond);

}  // namespace
