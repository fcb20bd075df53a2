// A 1 GiB backup going up to and coming back from the loopback fake of the cloud service
// through the program's multipart upload and resumable download, next to a bare libcurl PUT
// and GET of the same bytes over loopback in the same run. Each reports its throughput and the
// growth of the process's peak resident memory during the transfer (the client streams: it
// holds one part on the way up and one chunk on the way down). The bare runs carry
// program_vs_bare: the program's throughput as a fraction of the bare one.
// PENDREL_BENCH_CLOUD_MIB changes the size.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cloud/transfer.h"
#include "process_memory.h"
#include "testing/cloud_fake.h"

namespace {

namespace fs = std::filesystem;
using namespace pendrel;

std::uint64_t object_size() {
  const char* mib = std::getenv("PENDREL_BENCH_CLOUD_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024ull) << 20;
}

using pendrel::bench::reset_peak;

// Peak resident memory in KiB since the last reset, and resident memory now.
long peak_kib() { return pendrel::bench::status_kib("VmHWM:"); }
long resident_kib() { return pendrel::bench::status_kib("VmRSS:"); }

struct World {
  fs::path dir;
  fs::path file;
  testing::CloudFake fake;
  cloud::ServiceClient client;
  std::string stored_id;

  World() {
    char path[] = "/tmp/pendrel-cloud-bench-XXXXXX";
    dir = mkdtemp(path);
    file = dir / "upload.pendrel";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (std::uint64_t written = 0; written < object_size(); written += block.size()) out.write(block.data(), block.size());
    fake.add_device("tok", "Bench");
    fake.set_part_size(16 << 20);
    client.base_url = fake.base();
    client.api_client = std::make_shared<http::Client>(http::cloud_api_client_options("1.1.1"));
    client.transfer_client = std::make_shared<http::Client>(http::cloud_transfer_client_options("1.1.1"));
    client.local_base = true;
  }
  ~World() { fs::remove_all(dir); }
};

World& world() {
  static World w;
  return w;
}

// Seconds of the program's own transfers, for the ratio reported beside the bare ones.
double g_upload_seconds = 0;
double g_download_seconds = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, long rss_before) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * object_size()));
  state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib() - rss_before) / 1024.0;
}

void BM_CloudUpload(benchmark::State& state) {
  World& w = world();
  cloud::CancelFlag cancel;
  reset_peak();
  long before = resident_kib();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto outcome = cloud::upload_object<cloud::CloudBackup>(w.client, std::string("tok"), cloud::UploadKind::backup(),
                                                              w.file, {}, cancel);
    w.stored_id = std::get<cloud::CloudBackup>(outcome).id;
    state.PauseTiming();
    before = std::max(before, resident_kib());
    state.ResumeTiming();
  }
  g_upload_seconds = seconds_since(start) / static_cast<double>(state.iterations());
  report(state, before);
}

void BM_CloudDownload(benchmark::State& state) {
  World& w = world();
  cloud::CancelFlag cancel;
  if (w.stored_id.empty()) {
    state.SkipWithError("no stored backup");
    return;
  }
  reset_peak();
  long before = resident_kib();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    cloud::download_object(w.client, std::string("tok"), w.stored_id, std::nullopt, w.dir / "download.pendrel", cancel, {});
  }
  g_download_seconds = seconds_since(start) / static_cast<double>(state.iterations());
  report(state, before);
}

// The floor: the same bytes over loopback with libcurl alone, no parts, no checks.
struct Bare {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::shared_ptr<std::string> bytes = std::make_shared<std::string>();

  Bare() {
    std::ifstream in(world().file, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    server.Get("/object", [this](const httplib::Request&, httplib::Response& res) {
      auto data = bytes;
      res.set_content_provider(data->size(), "application/octet-stream",
                               [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(data->data() + offset, std::min<std::size_t>(length, 1 << 20));
                                 return true;
                               });
    });
    server.Put("/object", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      reader([](const char*, std::size_t) { return true; });
      res.status = 200;
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Bare() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/object"; }
};

Bare& bare() {
  static Bare b;
  return b;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BareLoopbackPut(benchmark::State& state) {
  Bare& b = bare();
  reset_peak();
  long before = resident_kib();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FILE* in = std::fopen(world().file.c_str(), "rb");
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, b.url().c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, in);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(object_size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    std::fclose(in);
  }
  const double bare_seconds = seconds_since(start) / static_cast<double>(state.iterations());
  state.counters["program_vs_bare"] = g_upload_seconds > 0 ? bare_seconds / g_upload_seconds : 0;
  report(state, before);
}

void BM_BareLoopbackGet(benchmark::State& state) {
  Bare& b = bare();
  reset_peak();
  long before = resident_kib();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FILE* out = std::fopen((world().dir / "bare.bin").c_str(), "wb");
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, b.url().c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    std::fclose(out);
  }
  const double bare_seconds = seconds_since(start) / static_cast<double>(state.iterations());
  state.counters["program_vs_bare"] = g_download_seconds > 0 ? bare_seconds / g_download_seconds : 0;
  report(state, before);
}

}  // namespace

BENCHMARK(BM_CloudUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CloudDownload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareLoopbackPut)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareLoopbackGet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
