// Sealing and opening a 256 MiB file through the vault, next to the same number of bytes through
// bare XChaCha20-Poly1305 + BLAKE3 in 64 KiB pieces (the floor the vault's format can reach) and
// a bare file copy with its fsync (the floor of the disk).
// Counters: MiB/s (bytes_per_second) and peak_growth_KiB, the growth of the resident set's
// high-water mark during one operation (it must stay at a few segments, not the file size).
// The vault rows include file I/O through the page cache and, for sealing, the final fsync.
//
// After the table, a summary puts each figure next to its goal, from the rows of this run:
// sealing and a decrypted copy at least 0.75x of the slower of their two floors (file copy, and
// the bare cryptography with BLAKE3); the window's reads (by ranges, and a whole file streamed)
// against decryption alone, which is what they do (they do not hash); every row's peak growth
// within 2 MiB (a few segments of the 256 MiB file).
//
// The pipelines run on three threads that sleep and wake as segments pass; on a machine whose
// processors are all busy, each wake-up can wait a scheduler slice for a processor, which the
// single-threaded floors never do. Compare runs made on a quiet machine.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/vault/put_file.h"
#include "core/vault/scheme.h"
#include "core/vault/sealed_file.h"
#include "process_memory.h"
#include "summary_reporter.h"

using pendrel::bench::reset_peak;
using pendrel::bench::status_kib;

namespace {

namespace fs = std::filesystem;
using namespace pendrel;

constexpr std::size_t kFileSize = std::size_t{256} << 20;

// Resets the high-water mark so that the next reading shows only what follows.
struct World {
  fs::path dir;
  fs::path source;
  vault::StoredFile stored;

  World() {
    if (sodium_init() < 0) std::abort();
    std::string pattern = (fs::temp_directory_path() / "pendrel-vault-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    source = dir / "film.mp4";
    std::ofstream out(source, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < kFileSize / chunk.size(); ++i) {
      randombytes_buf(chunk.data(), chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    out.close();
    stored = vault::vault_put_file(dir / "vault", source);
  }
  ~World() { fs::remove_all(dir); }
};

World& world() {
  static World w;
  return w;
}

template <class Fn>
void measure(benchmark::State& state, Fn&& fn) {
  long peak_growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = status_kib("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    fn();
    state.PauseTiming();
    peak_growth = std::max(peak_growth, status_kib("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["peak_growth_KiB"] = static_cast<double>(peak_growth);
}

void BM_VaultSeal(benchmark::State& state) {
  World& w = world();
  measure(state, [&] {
    vault::StoredFile stored = vault::vault_put_file(w.dir / "vault", w.source);
    fs::remove(vault::vault_blob_path(w.dir / "vault", stored.blob));
  });
}

// The attachment's row as the window's lookup finds it.
vault::BlobLookup world_lookup() {
  World& w = world();  // made before any timing
  return [&w](std::string_view) {
    return vault::AttachmentBlobRef{vault::vault_blob_path(w.dir / "vault", w.stored.blob), w.stored.mime,
                                    w.stored.blake3, w.stored.name, w.stored.key.clone(),
                                    static_cast<std::int64_t>(w.stored.size)};
  };
}

// Reads an answer's body as the window's stream does, a piece at a time.
void drain(const vault::VaultResponse& answer) {
  if (answer.status != 200 && answer.status != 206) std::abort();
  static std::vector<std::uint8_t> piece(65536);
  while (answer.body->read(piece) > 0) benchmark::DoNotOptimize(piece.data());
}

// The page's loader: the whole file by 4 MiB ranges through the vault scheme's answers.
void BM_VaultOpenByRanges(benchmark::State& state) {
  const vault::BlobLookup lookup = world_lookup();
  measure(state, [&] {
    for (std::uint64_t at = 0; at < kFileSize; at += 4194304) {
      const std::string range = "bytes=" + std::to_string(at) + "-";
      drain(vault::serve_attachment(lookup, "film", range));
    }
  });
}

// An image or PDF fetched without a Range: one answer streaming the whole file.
void BM_VaultStreamWhole(benchmark::State& state) {
  const vault::BlobLookup lookup = world_lookup();
  measure(state, [&] { drain(vault::serve_attachment(lookup, "film", std::nullopt)); });
}

void BM_VaultDecryptToFile(benchmark::State& state) {
  World& w = world();
  const fs::path blob = vault::vault_blob_path(w.dir / "vault", w.stored.blob);
  measure(state, [&] {
    vault::SealedFile file = vault::open_sealed_file(blob, w.stored.key.clone());
    vault::decrypt_sealed_to_file(file, w.dir / "copy.mp4", w.stored.blake3);
  });
}

// One 64 KiB piece of random plaintext with a random key and nonce, what the bare primitives
// below work on. sodium_init picks libsodium's SIMD code; without it the reference code runs at
// a third of the speed.
struct BarePiece {
  std::vector<unsigned char> plain = std::vector<unsigned char>(65536);
  std::vector<unsigned char> sealed = std::vector<unsigned char>(65536 + 16);
  unsigned char key[32];
  unsigned char nonce[24];
  unsigned char ad[41] = {};

  BarePiece() {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(plain.data(), plain.size());
    randombytes_buf(key, sizeof key);
    randombytes_buf(nonce, sizeof nonce);
  }
};

// The same bytes, in memory, through the bare primitives.
void BM_BareSeal(benchmark::State& state) {
  BarePiece piece;
  auto& [plain, sealed, key, nonce, ad] = piece;
  measure(state, [&] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (std::size_t i = 0; i < kFileSize / plain.size(); ++i) {
      blake3_hasher_update(&hasher, plain.data(), plain.size());
      unsigned long long len = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &len, plain.data(), plain.size(), ad, sizeof ad,
                                                 nullptr, nonce, key);
      benchmark::DoNotOptimize(sealed.data());
    }
    unsigned char digest[32];
    blake3_hasher_finalize(&hasher, digest, sizeof digest);
    benchmark::DoNotOptimize(digest);
  });
}

// range(0) == 1: with BLAKE3 over the plaintext (the floor of a decrypted copy, which checks
// the digest); 0: decryption alone (the floor of reads by ranges, which do not hash).
void BM_BareOpen(benchmark::State& state) {
  const bool with_hash = state.range(0) == 1;
  BarePiece piece;
  auto& [plain, sealed, key, nonce, ad] = piece;
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &len, plain.data(), plain.size(), ad, sizeof ad, nullptr,
                                             nonce, key);
  measure(state, [&] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (std::size_t i = 0; i < kFileSize / plain.size(); ++i) {
      unsigned long long out = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &out, nullptr, sealed.data(), sealed.size(), ad,
                                                     sizeof ad, nonce, key) != 0) {
        std::abort();
      }
      if (with_hash) blake3_hasher_update(&hasher, plain.data(), plain.size());
      benchmark::DoNotOptimize(plain.data());
    }
    unsigned char digest[32];
    blake3_hasher_finalize(&hasher, digest, sizeof digest);
    benchmark::DoNotOptimize(digest);
  });
}

// The other floor: the same bytes copied from file to file in 64 KiB pieces, with the fsync a
// sealed or decrypted file ends with. Sealing and decrypted copies should reach at least 0.75 of
// the slower of this and the bare cryptography above.
void BM_BareFileCopy(benchmark::State& state) {
  World& w = world();
  const fs::path copy = w.dir / "bare-copy.bin";
  std::vector<char> buffer(65536);
  measure(state, [&] {
    const int in = ::open(w.source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) std::abort();
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0) std::abort();
      if (n == 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
    }
    if (::fsync(out) != 0) std::abort();
    ::close(in);
    ::close(out);
    fs::remove(copy);
  });
}

BENCHMARK(BM_BareFileCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareSeal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VaultSeal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareOpen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VaultOpenByRanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VaultStreamWhole)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VaultDecryptToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using pendrel::bench::RowFigures;
using pendrel::bench::SummaryReporter;

// What the summary reads of a row: the real time per iteration and the peak memory growth.
struct Row {
  double ms = 0;
  double peak_kib = 0;
};

Row row_of(const RowFigures& figures) { return Row{figures.real_us / 1000, figures.counter("peak_growth_KiB", 0)}; }

void print_summary(const SummaryReporter& reporter) {
  const auto find = [&](const char* name) -> std::optional<Row> {
    const std::optional<RowFigures> figures = reporter.find(name);
    if (!figures) return std::nullopt;
    return row_of(*figures);
  };
  const auto copy = find("BM_BareFileCopy");
  const auto seal_floor = find("BM_BareSeal");
  const auto open_hash_floor = find("BM_BareOpen/1");
  const auto open_floor = find("BM_BareOpen/0");
  std::printf("\nSummary (time per 256 MiB; ratio = floor time / vault time, higher is better)\n");
  const auto line = [](const char* what, const std::optional<Row>& row, const std::optional<Row>& a,
                       const std::optional<Row>& b, const char* floor_name, double goal) {
    if (!row || !a || (!b && goal > 0)) return;
    const double floor = b ? std::max(a->ms, b->ms) : a->ms;
    const double ratio = floor / row->ms;
    std::printf("  %-22s %7.0f ms  %.2fx of %s (%.0f ms)", what, row->ms, ratio, floor_name, floor);
    if (goal > 0) std::printf("   goal >= %.2fx: %s", goal, ratio >= goal ? "met" : "NOT MET");
    std::printf("\n");
  };
  line("seal", find("BM_VaultSeal"), copy, seal_floor, "the slower floor: file copy | seal + BLAKE3", 0.75);
  line("decrypt to file", find("BM_VaultDecryptToFile"), copy, open_hash_floor,
       "the slower floor: file copy | open + BLAKE3", 0.75);
  line("open by 4 MiB ranges", find("BM_VaultOpenByRanges"), open_floor, std::nullopt, "bare open without BLAKE3",
       0);
  line("stream a whole file", find("BM_VaultStreamWhole"), open_floor, std::nullopt, "bare open without BLAKE3", 0);
  // The pipelines' threads sleep and wake as segments pass; with every processor busy, each
  // wake-up may wait for a processor, which the single-threaded floors never do.
  const double load = pendrel::bench::machine_load();
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("  machine load %.1f on %ld processors%s\n", load, processors,
              load >= static_cast<double>(processors) ? ": busy, the pipeline rows wait for processors; measure again "
                                                         "on a quiet machine"
                                                       : "");
  constexpr double kPeakGoalKib = 2048;
  double worst = 0;
  std::string worst_name;
  for (const auto& [name, figures] : reporter.rows()) {
    const Row row = row_of(figures);
    if (name.rfind("BM_Vault", 0) == 0 && row.peak_kib >= worst) {
      worst = row.peak_kib;
      worst_name = name;
    }
  }
  if (!worst_name.empty()) {
    std::printf("  %-22s %7.0f KiB (%s)   goal <= %.0f KiB: %s\n", "largest peak growth", worst, worst_name.c_str(),
                kPeakGoalKib, worst <= kPeakGoalKib ? "met" : "NOT MET");
  }
}

}  // namespace

int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, print_summary); }
