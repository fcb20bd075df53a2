// A full backup and a full restore of a data folder holding 1 GiB of vault files
// (PENDREL_BENCH_BACKUP_MIB changes it, in 16 MiB files), each next to its floor: the least work
// any program must do on the same input.
// - The backup's floor: the data folder's files read once, hashed with BLAKE3 and written once
//   into one flushed file (BM_BareCopyAndBlake3).
// - The restore's floor: the archive the restore reads, read once, hashed and written once into
//   one flushed file (a restore checks every entry's digest while it extracts it, before
//   anything is switched). The two run in turns, one of each at a time with the order
//   alternating, so that both see the same moments of a shared disk (BM_RestoreInTurns); the
//   summary prints the restore's goal from their medians: at most 1.3x the floor.
// Counters: MiB/s (bytes_per_second), x_bare (time over the bare copy's time in this run) and
// peak_growth_KiB (the growth of the resident set's high-water mark: everything is streamed, so
// it must stay far below the data's size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/backup/db_copy.h"
#include "core/backup_jobs/restore.h"
#include "core/backup_jobs/snapshot.h"
#include "core/keys/database.h"
#include "core/keys/setup.h"
#include "core/keys/unlock.h"
#include "core/util/hash.h"
#include "core/util/time_text.h"
#include "process_memory.h"
#include "summary_reporter.h"

using pendrel::bench::reset_peak;
using pendrel::bench::status_kib;

namespace {

namespace fs = std::filesystem;
using namespace pendrel;

constexpr std::size_t kFileSize = std::size_t{16} << 20;
const std::size_t kFiles = [] {
  const char* mib = std::getenv("PENDREL_BENCH_BACKUP_MIB");
  const std::size_t total = mib != nullptr && *mib != '\0' ? std::strtoul(mib, nullptr, 10) : 1024;
  return std::max<std::size_t>(1, total / 16);
}();
const std::size_t kTotal = kFiles * kFileSize;
const char* const kPassword = "bench password";

// Hands every write still in memory to the disk and waits for it: a run timed while the kernel
// still writes back the data of what ran before it (the vault files just made, the archive just
// written, the folder of the last restore just removed) shares the disk with that writeback, and
// the floor and the program would not be timed alike.
void settle_disk(const fs::path& on) {
  const int fd = ::open(on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) std::abort();
  ::syncfs(fd);
  ::close(fd);
}

// One data folder: set up, unlocked, and a vault of random sealed-looking files.
struct Folder {
  fs::path dir;
  std::optional<keys::OpenDatabase> slot;
  std::optional<std::string> session;
  keys::MemoryCredentialStore::Backing backing;
  keys::MemoryCredentialStore credentials{backing, "bench"};
  keys::KdfParams kdf{8, 1, 1};
  std::function<util::TimePoint()> clock = [] { return std::chrono::system_clock::now(); };

  keys::KeyState state() { return keys::KeyState{dir, "1.0.0", slot, session, credentials, kdf, clock}; }
};

struct World {
  fs::path root;
  Folder source;
  Folder target;
  fs::path archive;
  double bare_seconds = 0;

  World() {
    if (sodium_init() < 0) std::abort();
    std::string pattern = (fs::temp_directory_path() / "pendrel-backup-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    source.dir = root / "source";
    target.dir = root / "target";
    archive = root / "bench.pendrel";
    keys::KeyState keys = source.state();
    keys::run_setup(keys, keys::ProfileInput{"Ana Ruiz", "ana@firm.es", "Firm", "B-1"}, kPassword,
                    lockout::Locale::Es);
    std::vector<unsigned char> chunk(1 << 20);
    for (std::size_t i = 0; i < kFiles; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%02zx%030zx", i, i);
      fs::create_directories(source.dir / "vault" / std::string(name, 2));
      std::ofstream out(source.dir / "vault" / std::string(name, 2) / name, std::ios::binary);
      for (std::size_t done = 0; done < kFileSize; done += chunk.size()) {
        randombytes_buf(chunk.data(), chunk.size());
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
      }
    }
    settle_disk(root);
    const auto start = std::chrono::steady_clock::now();
    bare_copy();
    bare_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ~World() { fs::remove_all(root); }

  // Every byte of the data folder's files, read once, hashed and written once into one flushed
  // file: what a backup must do at least.
  void bare_copy() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source.dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    copy_and_hash(files);
  }

  // Every byte of the archive, read once, hashed and written once into one flushed file: what a
  // restore of it must do at least.
  void bare_restore() { copy_and_hash({archive}); }

  // Each file read, hashed and appended to one file, flushed at the end. Its writeback is started
  // every 8 MiB as it is written, as the restore and the vault's writers start theirs, so that
  // the final flush waits for what is left only: a floor that flushed everything at the end
  // would wait for the whole file at once and be slower than the program.
  void copy_and_hash(const std::vector<fs::path>& files) {
    constexpr off_t kWritebackStep = off_t{8} << 20;
    const fs::path out_path = root / "bare.copy";
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::uint8_t> buffer(262144);
    off_t written = 0;
    off_t written_back = 0;
    for (const fs::path& file : files) {
      const int in = ::open(file.c_str(), O_RDONLY);
      util::Blake3 hasher;
      for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
        written += n;
        if (written - written_back >= kWritebackStep) {
          ::sync_file_range(out, written_back, written - written_back, SYNC_FILE_RANGE_WRITE);
          written_back = written;
        }
      }
      benchmark::DoNotOptimize(hasher.finalize());
      ::close(in);
    }
    ::fsync(out);
    ::close(out);
  }

  // The floor's copy, removed between runs and outside them, as the restore's folder is.
  void remove_floor_copy() { fs::remove(root / "bare.copy"); }

  void restore() {
    keys::KeyState keys = target.state();
    benchmark::DoNotOptimize(backup::restore_backup_job(keys, archive, kPassword));
  }

  void backup() {
    backup::BackupSnapshot snapshot = backup::create_backup_snapshot(
        {source.dir, source.slot->db, std::span<const std::uint8_t, 32>(source.slot->key.data(), 32), "1.0.0"});
    backup::write_backup_archive(std::move(snapshot), archive);
  }
};

World& world() {
  static World w;
  return w;
}

template <class Fn, class Between>
void measure(benchmark::State& state, Fn&& fn, Between&& between) {
  World& w = world();
  long peak_growth = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    between();
    settle_disk(w.root);
    const long before = status_kib("VmRSS:");
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    fn();
    state.PauseTiming();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak_growth = std::max(peak_growth, status_kib("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  state.counters["peak_growth_KiB"] = static_cast<double>(peak_growth);
  state.counters["x_bare"] = seconds / static_cast<double>(state.iterations()) / w.bare_seconds;
}

void BM_BareCopyAndBlake3(benchmark::State& state) {
  World& w = world();
  measure(state, [&] { w.bare_copy(); }, [&] { w.remove_floor_copy(); });
}

void BM_Backup(benchmark::State& state) {
  World& w = world();
  measure(state, [&] { w.backup(); }, [] {});
}

void BM_Restore(benchmark::State& state) {
  World& w = world();
  if (!fs::exists(w.archive)) w.backup();
  measure(state, [&] { w.restore(); }, [&] { fs::remove_all(w.target.dir); });
}

double seconds_of(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

// The restore and its floor in turns, one of each per iteration, which goes first alternating:
// on a shared disk separate runs of each differ by more than the goal's margin.
void BM_RestoreInTurns(benchmark::State& state) {
  World& w = world();
  if (!fs::exists(w.archive)) w.backup();
  std::vector<double> restores;
  std::vector<double> floors;
  bool floor_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      fs::remove_all(w.target.dir);
      w.remove_floor_copy();
      settle_disk(w.root);
      if ((turn == 0) == floor_first) {
        floors.push_back(seconds_of([&] { w.bare_restore(); }));
      } else {
        restores.push_back(seconds_of([&] { w.restore(); }));
      }
    }
    floor_first = !floor_first;
  }
  state.counters["restore_ms"] = median_of(restores) * 1000;
  state.counters["floor_ms"] = median_of(floors) * 1000;
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(w.archive) >> 20);
  state.counters["runs"] = static_cast<double>(floors.size());
}

BENCHMARK(BM_BareCopyAndBlake3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RestoreInTurns)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void print_summary(const pendrel::bench::SummaryReporter& reporter) {
  const auto turns = reporter.find("BM_RestoreInTurns");
  if (!turns) return;
  const double restore_ms = turns->counter("restore_ms", 0);
  const double floor_ms = turns->counter("floor_ms", 0);
  if (floor_ms <= 0) return;
  const double ratio = restore_ms / floor_ms;
  std::printf("\ngoal 7: restore %.0f ms, %.2fx of the floor (goal <= 1.30x, floor %.0f ms: read, hash, write and "
              "flush the %.0f MiB archive of %zu MiB of files; medians of %.0f runs of each in turns), load %.1f %s\n",
              restore_ms, ratio, floor_ms, turns->counter("archive_MiB", 0), kTotal >> 20,
              turns->counter("runs", 0), pendrel::bench::machine_load(),
              ratio <= 1.3 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, print_summary); }
