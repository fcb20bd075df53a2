// Importing attachments and previewing them.
//
// ImportVsBareSeal: 100 files totalling 1 GiB (PENDREL_BENCH_IMPORT_MIB changes the total)
// imported through media::import_files (seal outside the lock, then one transaction with
// de-duplication lookups and log entries), next to vault_put_file of the same files in the same
// run: the bare seal + BLAKE3 floor. Counters: import_MiBps, bare_MiBps, ratio (goal >= 0.75)
// and peak_growth_KiB, the growth of the resident set's high-water mark during the import (goal:
// a few segments, not the file size).
//
// SmallFileImport: 500 files of 10-100 KB (PENDREL_BENCH_SMALL_FILES changes the count)
// imported through media::import_files in calls of 100 (the import command's limit), next to
// the floor measured in the same run, in turns with it call by call (which part goes first
// alternates). The floor is the least any import must do: each file read, hashed and sealed,
// each sealed segment written as it is made, and the file flushed once (the one flush per file
// that durability needs) on a second thread while the next files are sealed, as the import
// flushes its files; the folder flushed once per call for the new names; and one row per file
// (its name, its sealed file, its key sealed under the store's key) in a keyed store opened as
// the program opens its database, written while the last files flush and committed once every
// file is durable. Each turn starts with the disk settled. Counters: ms_per_file,
// floor_ms_per_file and x_floor (goal <= 1.3), and beside them the work each part makes the
// process do: disk_KiB_per_file, the bytes it gives the disk, which the machine's load does not
// change, and cpu_ms_per_file, the processor time of all its threads, which changes with it
// for both parts alike; and the floor's. The summary prints the goal line with them.
//
// Where the import's time goes beyond the floor's, from a profile of whole runs: per file the
// same system calls (one read, one write of each sealed segment, one flush, its name given after
// its flush), and both are bound by the sealing thread's processor time while the flushes run
// behind it. The import's own extra is about 0.1 ms of processor time per file, most of it in
// the database: its change records and log entry beside each row, the statement journal those
// triggers need, each page encrypted into the journal and the store, and its read-back of the
// rows; the rest its keys and the vault folder's entry for the batch's new shard folder. Much
// of both parts' processor time is the kernel's: on a file system without a journal each new
// file skips every inode freed in the last half minute, one lookup each, so a run just after
// others removed thousands of files costs both parts more, alike, and its ratio looks better.
//
// PreviewCsv25MiB and PreviewDocx20000Paragraphs: the time of one render of the largest CSV a
// preview takes and of a Word document of 20,000 paragraphs (decoding, sniffing, table or
// package, XML tree and walk), from the plaintext in memory.
//
// The process runs under the program's memory policy (app::set_memory_policy), as the program's
// imports do.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/runtime.h"
#include "core/attachments/records.h"
#include "core/db/db.h"
#include "core/db/keyed.h"
#include "core/preview/preview.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/ids.h"
#include "core/vault/put_file.h"
#include "media/import.h"
#include "process_memory.h"
#include "process_work.h"
#include "program_store.h"
#include "summary_reporter.h"
#include "testing/zip_of.h"
#include "unlocked_state.h"

using pendrel::bench::reset_peak;
using pendrel::bench::status_kib;

namespace {

namespace fs = std::filesystem;
using namespace pendrel;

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

// An unlocked state with a work session open on a new archive, in `data_dir` emptied first, on
// a store opened as the program opens it (keyed, with its change tracking and indexes): an
// import pays for each row what the program pays.
app::AppState open_state(const fs::path& data_dir, std::string& archive_id) {
  fs::remove_all(data_dir);
  fs::create_directories(data_dir);
  archive_id = util::new_id();
  return app::AppState(pendrel::bench::unlocked_with_one_archive(data_dir, archive_id, "A"));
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

    std::string archive_id;
    app::AppState app_state = open_state(dir / "data", archive_id);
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

// `count` files of 10 to 100 KB of pseudo-random bytes, each different.
std::vector<fs::path> write_small_sources(const fs::path& dir, std::size_t count) {
  fs::create_directories(dir);
  std::vector<fs::path> paths;
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::vector<char> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const std::size_t size = 10 * 1024 + x % (90 * 1024 + 1);
    bytes.resize(size);
    for (std::size_t j = 0; j + 8 <= size; j += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(bytes.data() + j, &x, 8);
    }
    fs::path path = dir / ("escrito-" + std::to_string(i) + ".pdf");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    paths.push_back(path);
  }
  return paths;
}

// Flushes a folder's entries: the names of the files just made in it.
void flush_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// Flushes the floor's files on a second thread while the next ones are sealed, at most 32
// waiting, as the import flushes its files. The files are unnamed until every one is flushed,
// then linked into `dir` under their names together (as the import names its files: a name
// given between two flushes makes the next flush write the folder too), and the folder flushed
// for the new names, on the same thread while the rows are written (as the import's batch
// flushes its folders); the last one gives back when every file given is flushed and named and
// the folder flushed.
class FlushBehind {
 public:
  explicit FlushBehind(const fs::path& dir)
      : dir_(dir), dir_fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), worker_([this] { run(); }) {
    if (dir_fd_ < 0) std::abort();
  }
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;
  ~FlushBehind() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    worker_.join();
    ::close(dir_fd_);
  }
  int dir_fd() const { return dir_fd_; }
  void add(int fd, std::string name) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() < 32; });
    waiting_.push_back({fd, std::move(name)});
    ready_.notify_one();
  }

 private:
  struct File {
    int fd;
    std::string name;
  };
  void run() {
    std::vector<File> flushed;
    for (;;) {
      File file;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_ || !waiting_.empty(); });
        if (waiting_.empty()) break;
        file = std::move(waiting_.front());
        waiting_.pop_front();
      }
      room_.notify_one();
      if (::fsync(file.fd) != 0) std::abort();
      flushed.push_back(std::move(file));
    }
    for (const File& file : flushed) {
      if (util::link_unnamed_file(file.fd, dir_fd_, file.name.c_str()) != 0) std::abort();
      ::close(file.fd);
    }
    flush_folder(dir_);  // the new names last too
  }

  fs::path dir_;
  int dir_fd_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<File> waiting_;
  bool done_ = false;
  std::thread worker_;  // last: started once the rest is ready
};

// The floor of one file: read it, hash and seal it by 64 KiB segments, each sealed segment
// written as soon as it is sealed (as the import writes its segments while it still seals the
// next ones, with its writeback started every 8 MiB and at the end), and the file flushed once,
// on `flush`'s thread while the next files are sealed, as the import's are.
std::string bare_seal_to_file(const fs::path& source, const fs::path& target, FlushBehind& flush) {
  constexpr std::size_t kSegment = 65536;
  constexpr std::size_t kWritebackStep = std::size_t{8} << 20;
  static std::vector<unsigned char> plain, sealed;
  const auto size = static_cast<std::size_t>(fs::file_size(source));
  plain.resize(size);
  sealed.resize(kSegment + 16);
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 || ::read(in, plain.data(), size) != static_cast<ssize_t>(size)) std::abort();
  ::close(in);
  const int fd = ::openat(flush.dir_fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  unsigned char key[32] = {1}, nonce[24] = {2}, ad[41] = {};
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::size_t written = 0, written_back = 0;
  for (std::size_t at = 0; at < size; at += kSegment) {
    const std::size_t piece = std::min(kSegment, size - at);
    blake3_hasher_update(&hasher, plain.data() + at, piece);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &len, plain.data() + at, piece, ad, sizeof ad,
                                               nullptr, nonce, key);
    if (::write(fd, sealed.data(), len) != static_cast<ssize_t>(len)) std::abort();
    written += len;
    if (written - written_back >= kWritebackStep) {
      ::sync_file_range(fd, static_cast<off_t>(written_back), static_cast<off_t>(written - written_back),
                        SYNC_FILE_RANGE_WRITE);
      written_back = written;
    }
  }
  std::uint8_t digest[32];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  ::sync_file_range(fd, static_cast<off_t>(written_back), static_cast<off_t>(written - written_back),
                    SYNC_FILE_RANGE_WRITE);
  flush.add(fd, target.filename().string());
  return util::to_hex(digest);
}

// The floor's record of its files: a keyed store opened as the program opens its database,
// with one bare table and nothing else (no change tracking, no log, no index beyond the key).
db::Db open_floor_store(const fs::path& path) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 7;
  db::Db db = db::open_with_raw_key(path, key);
  db.exec("CREATE TABLE file (id TEXT PRIMARY KEY, name TEXT NOT NULL, blob TEXT NOT NULL, "
          "wrapped_key BLOB NOT NULL, size INTEGER NOT NULL, blake3 TEXT NOT NULL)");
  return db;
}

// One row per sealed file, naming it, with its key sealed under the store's key (as every
// import must keep a file's key), in the caller's transaction.
void record_floor_files(db::Db& db, const std::vector<fs::path>& sources, std::size_t first,
                        const std::vector<std::string>& digests) {
  db::Stmt insert = db.prepare("INSERT INTO file (id, name, blob, wrapped_key, size, blake3) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  const unsigned char store_key[32] = {3}, file_key[32] = {1};
  for (std::size_t i = 0; i < digests.size(); ++i) {
    std::vector<std::uint8_t> wrapped(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + sizeof file_key +
                                      crypto_aead_xchacha20poly1305_ietf_ABYTES);
    randombytes_buf(wrapped.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(wrapped.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &len,
                                               file_key, sizeof file_key, nullptr, 0, nullptr, wrapped.data(),
                                               store_key);
    const fs::path& source = sources[first + i];
    insert.reset();
    insert.bind_all(util::new_id(), source.filename().string(), std::to_string(first + i))
        .bind_blob(4, wrapped)
        .bind(5, static_cast<std::int64_t>(fs::file_size(source)))
        .bind(6, digests[i])
        .run();
  }
}

// Waits until every write still in memory is on the disk: the floor and the import are each
// timed without the writeback of what ran before them (the sources just made, the other's files
// just removed), so that neither pays for the other's.
void settle_disk(const fs::path& on) {
  const int fd = ::open(on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) std::abort();
  ::syncfs(fd);
  ::close(fd);
}

void SmallFileImport(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const std::size_t count = std::max<std::size_t>(1, std::strtoul(
      std::getenv("PENDREL_BENCH_SMALL_FILES") ? std::getenv("PENDREL_BENCH_SMALL_FILES") : "500", nullptr, 10));
  const fs::path dir = fresh_dir("pendrel-small-import-bench");
  const std::vector<fs::path> sources = write_small_sources(dir / "sources", count);
  double import_s = 0, floor_s = 0;
  // What each part makes the process do: processor time (of all its threads) and bytes given
  // to the disk.
  struct Work {
    double cpu_s = 0;
    double disk_bytes = 0;
  } import_work, floor_work;
  bool floor_first = true;
  int round = 0;
  for (auto _ : state) {
    // Each round in folders of its own (see below why nothing is removed before the end).
    ++round;
    const fs::path bare = dir / ("bare-" + std::to_string(round));
    fs::create_directories(bare);
    std::string archive_id;
    app::AppState app_state = open_state(dir / ("data-" + std::to_string(round)), archive_id);
    db::Db floor_store = open_floor_store(dir / ("floor-" + std::to_string(round) + ".db"));
    // The parts take turns by calls of 100 files, the one that goes first alternating, and the
    // files of every round stay until the last round ends. A file system without a journal
    // skips, for each new file, every inode freed in the last half minute, one lookup in the
    // kernel each: a round begun just after the last one's thousand files were removed spent
    // most of its processor time in that scan, in whichever part's files landed nearer the
    // freed inodes, and a part that runs after the other has taken the free inodes nearest the
    // start makes each of its files slower for reasons that are not its own.
    double took = 0;
    std::size_t added = 0;
    for (std::size_t at = 0; at < sources.size(); at += 100) {
      const std::size_t end = std::min(at + 100, sources.size());
      for (int turn = 0; turn < 2; ++turn) {
        settle_disk(dir);
        const bool floor_turn = (turn == 0) == floor_first;
        const double cpu_before = pendrel::bench::process_cpu_seconds();
        const auto disk_before = pendrel::bench::process_disk_write_bytes();
        const auto start = std::chrono::steady_clock::now();
        if (floor_turn) {
          std::optional<db::Tx> tx;
          {
            FlushBehind flush(bare);  // every file flushed when it goes
            std::vector<std::string> digests;
            for (std::size_t i = at; i < end; ++i) {
              digests.push_back(bare_seal_to_file(sources[i], bare / std::to_string(i), flush));
            }
            // The rows are written while the last files are flushed, as the import writes its.
            tx.emplace(floor_store);
            record_floor_files(floor_store, sources, at, digests);
          }
          tx->commit();        // only once every file it names is durable
          floor_s += seconds_since(start);
        } else {
          const std::vector<fs::path> batch(sources.begin() + static_cast<std::ptrdiff_t>(at),
                                            sources.begin() + static_cast<std::ptrdiff_t>(end));
          added += media::import_files(app_state, archive_id, std::nullopt, batch).size();
          took += seconds_since(start);
        }
        Work& work = floor_turn ? floor_work : import_work;
        work.cpu_s += pendrel::bench::process_cpu_seconds() - cpu_before;
        work.disk_bytes += static_cast<double>(pendrel::bench::process_disk_write_bytes() - disk_before);
      }
      floor_first = !floor_first;
    }
    import_s += took;
    state.SetIterationTime(took);
    if (added != sources.size()) state.SkipWithError("not every file was added");
  }
  const double files = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["ms_per_file"] = import_s * 1000 / files;
  state.counters["floor_ms_per_file"] = floor_s * 1000 / files;
  state.counters["x_floor"] = import_s / floor_s;
  state.counters["cpu_ms_per_file"] = import_work.cpu_s * 1000 / files;
  state.counters["floor_cpu_ms_per_file"] = floor_work.cpu_s * 1000 / files;
  state.counters["disk_KiB_per_file"] = import_work.disk_bytes / 1024 / files;
  state.counters["floor_disk_KiB_per_file"] = floor_work.disk_bytes / 1024 / files;
  state.counters["files"] = static_cast<double>(count);
  fs::remove_all(dir);
}
BENCHMARK(SmallFileImport)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  return pendrel::testing::zip_of({{"word/document.xml", xml}});
}

void PreviewDocx20000Paragraphs(benchmark::State& state) {
  const std::vector<std::uint8_t> docx = docx_with_paragraphs(20000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(preview::render_preview(attachments::PreviewKind::Docx, docx));
  }
}
BENCHMARK(PreviewDocx20000Paragraphs)->Unit(benchmark::kMillisecond);

void print_summary(const pendrel::bench::SummaryReporter& reporter) {
  const auto row = reporter.find("SmallFileImport");
  if (!row) return;
  const double ratio = row->counter("x_floor", 0);
  // The work figures tell, when the ratio strays, whether the import did more or met slower
  // flushes.
  std::printf("\ngoal 6: %.2f ms per file, %.2fx of the floor (goal <= 1.30x, floor %.2f ms per file: read, seal, "
              "write, flush, one row in a keyed store, one commit) for %.0f files of 10-100 KB; the same flush "
              "per file, the import's extra is its change records and log entries, %.2f ms of processor time per "
              "file (floor %.2f) and %.0f KiB to the disk (floor %.0f), the rest is the disk's flushes, load %.1f "
              "%s\n",
              row->counter("ms_per_file", 0), ratio, row->counter("floor_ms_per_file", 0), row->counter("files", 0),
              row->counter("cpu_ms_per_file", 0), row->counter("floor_cpu_ms_per_file", 0),
              row->counter("disk_KiB_per_file", 0), row->counter("floor_disk_KiB_per_file", 0),
              pendrel::bench::machine_load(), ratio > 0 && ratio <= 1.3 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  pendrel::app::set_memory_policy();
  return pendrel::bench::run_and_summarize(argc, argv, print_summary);
}
