/*
 * Finds, verifies and installs a newer release, and runs that work on a background thread for the
 * window. check fetches the signed envelope, read_envelope verifies and parses it, and
 * download_and_install takes the resulting Release, checks the downloaded bytes in memory and then
 * switches the program link. Both transfers go through fetch, which enforces a byte limit and
 * tells a cancel from a stop of its own. UpdateRunner wraps these calls: a check stores its offer
 * under the mutex and a later install uses it, so a check has to come first. restart then starts
 * the program through the switched link.
 */
#include "platform/updater/updater.h"

#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/files.h"
#include "platform/http/http_client.h"

#ifndef PENDREL_UPDATE_ENDPOINT
#define PENDREL_UPDATE_ENDPOINT ""
#endif
#ifndef PENDREL_UPDATE_PUBLIC_KEY
#define PENDREL_UPDATE_PUBLIC_KEY ""
#endif
#ifndef PENDREL_TEST_ENDPOINTS
// With 0, built_in_config does not look at the environment, so the endpoint and key stay those of
// the build.
#define PENDREL_TEST_ENDPOINTS 0
#endif
#ifndef PENDREL_VERSION
// A build without a version compares as the lowest one, so a release with any part above zero
// counts as newer.
#define PENDREL_VERSION "0.0.0"
#endif

namespace pendrel::updater {
namespace fs = std::filesystem;
namespace {

// Names the link and also starts the name of each installed file, as in "pendrel-3.0.0".
constexpr char kProgramName[] = "pendrel";
constexpr std::size_t kMaxEnvelopeBytes = 256 * 1024;

// sodium_init may be called again: it answers 1 when the library is already set up, and just a
// negative result is a failure. Each entry point that uses the library can therefore call this
// first.
void ensure_sodium() {
  if (sodium_init() < 0) throw UpdateError("the cryptography library could not start");
}

// `max` bounds the decoded bytes, not the text. With no end pointer given, libsodium fails on
// trailing characters it cannot decode, so the whole text has to be base64. Callers still check
// the exact length.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text, std::size_t max) {
  std::vector<unsigned char> out(max);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<std::array<unsigned char, 32>> from_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<unsigned char, 32> out{};
  std::size_t len = 0;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) != 0 ||
      len != out.size()) {
    return std::nullopt;
  }
  return out;
}

// Reads one to four numbers separated by dots; anything else is nullopt. "1.10.0" gives {1, 10,
// 0}, while "1..2" and "1." fail because a part has no digits. The accepted text holds digits and
// dots alone, which download_and_install relies on when it builds a file name from it.
std::optional<std::vector<unsigned long>> version_parts(std::string_view text) {
  std::vector<unsigned long> parts;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // A tenth digit is refused, so the largest part is 999999999, which fits even a 32-bit
      // unsigned long without overflow.
      if (i - start >= 9) return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(text[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    parts.push_back(value);
    if (parts.size() > 4) return std::nullopt;
    if (i == text.size()) return parts;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

// The reference points into `object`, so it must not outlive the parsed document; the callers copy
// or convert it at once.
const std::string& text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw UpdateError(std::string("the manifest has no ") + key);
  return it->get_ref<const std::string&>();
}

bool is_http_address(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// One answer read into memory, never more than `limit` bytes of its body. Throws
// http::TransportError when no whole answer came.
struct Fetched {
  long status = 0;  // the body is read only from a 200 answer
  std::string body;
  bool too_long = false;  // the body went past the limit and the read stopped there
};

Fetched fetch(const http::Client& client, const std::string& url, std::uint64_t limit, const Cancelled& cancelled) {
  Fetched fetched;
  http::Request request;
  request.url = url;
  request.cancelled = cancelled;
  request.stream_every_answer = true;
  // Answering false for any status but 200 ends the transfer before its body is read. The status
  // is stored first, so the caller can still report it.
  request.on_start = [&](long status, const http::Headers&) {
    fetched.status = status;
    return status == 200;
  };
  request.on_chunk = [&](std::string_view chunk) {
    // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, a chunk of 3 exceeds the 2 left: it is dropped whole and the transfer stops.
    if (chunk.size() > limit - fetched.body.size()) {
      fetched.too_long = true;
      return false;
    }
    fetched.body.append(chunk);
    return true;
  };
  try {
    client.send(request);
  } catch (const http::TransportError& e) {
    if (e.kind() != http::TransportError::Kind::Aborted) throw;
    // Stopped by the limit above: the answer as far as it was read; by anything else: a
    // cancel, or the client stopped at shutdown.
    // Stopped here (the limit, a status other than 200) the answer is what was read; stopped
    // anywhere else, by a cancel or by the client stopped at shutdown.
    if (fetched.status == 0 || (fetched.status == 200 && !fetched.too_long)) {
      throw UpdateError("the update was cancelled");
    }
  }
  return fetched;
}

// Flushes the folder entry so that the renamed link survives a power loss. It is best effort: the
// switch has already been made when this runs, so a failure is not reported.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::optional<std::array<unsigned char, 32>> read_public_key(std::string_view base64) {
  ensure_sodium();
  auto bytes = from_base64(base64, 64);
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  std::array<unsigned char, 32> key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

UpdaterConfig built_in_config() {
  UpdaterConfig config;
  config.endpoint = PENDREL_UPDATE_ENDPOINT;
  std::string key = PENDREL_UPDATE_PUBLIC_KEY;
  if (PENDREL_TEST_ENDPOINTS) {
    if (const char* value = std::getenv("PENDREL_UPDATE_ENDPOINT")) config.endpoint = value;
    if (const char* value = std::getenv("PENDREL_UPDATE_PUBLIC_KEY")) key = value;
  }
  // A key that cannot be read leaves has_public_key false, and check then refuses to run instead
  // of using the zeroed array.
  if (auto parsed = read_public_key(key)) {
    config.public_key = *parsed;
    config.has_public_key = true;
  }
  config.current_version = PENDREL_VERSION;
  std::error_code ec;
  // The kernel resolves this to the real file, such as /opt/pendrel-2.0.0, so the link is rebuilt
  // from its folder as /opt/pendrel. When it cannot be read, program_link stays empty, and
  // installing and restarting refuse.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) config.program_link = self.parent_path() / kProgramName;
  return config;
}

// The manifest travels as a string inside the envelope because the signature covers its exact
// bytes; parsing and writing it out again could change them. Its fields are parsed after the
// signature has been verified.
Release read_envelope(std::string_view envelope_json, const std::array<unsigned char, 32>& public_key) {
  ensure_sodium();
  nlohmann::json envelope = nlohmann::json::parse(envelope_json, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) throw UpdateError("the release answer is not readable");
  auto manifest_it = envelope.find("manifest");
  auto signature_it = envelope.find("signature");
  if (manifest_it == envelope.end() || !manifest_it->is_string() || signature_it == envelope.end() ||
      !signature_it->is_string()) {
    throw UpdateError("the release answer is not signed");
  }
  const std::string& manifest_text = manifest_it->get_ref<const std::string&>();
  auto signature = from_base64(signature_it->get_ref<const std::string&>(), 128);
  if (!signature || signature->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(manifest_text.data()),
                                  manifest_text.size(), public_key.data()) != 0) {
    throw UpdateError("the release's signature is not valid");
  }

  // Signed by us: still read strictly, so that a mistake in a manifest installs nothing.
  nlohmann::json manifest = nlohmann::json::parse(manifest_text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) throw UpdateError("the release manifest is not readable");
  Release release;
  release.version = text_field(manifest, "version");
  if (!version_parts(release.version)) throw UpdateError("the release manifest has an invalid version");
  release.url = text_field(manifest, "url");
  if (!is_http_address(release.url)) throw UpdateError("the release manifest has an invalid address");
  auto digest = from_hex32(text_field(manifest, "sha256"));
  if (!digest) throw UpdateError("the release manifest has an invalid digest");
  release.sha256 = *digest;
  auto size_it = manifest.find("size");
  // The parser marks whole numbers without a minus sign as unsigned, so a negative size, a
  // fraction or a quoted number is refused.
  if (size_it == manifest.end() || !size_it->is_number_unsigned()) {
    throw UpdateError("the release manifest has no size");
  }
  release.size = size_it->get<std::uint64_t>();
  // The date and the notes are for display. When missing or not strings they stay empty and do not
  // fail the release.
  if (auto it = manifest.find("date"); it != manifest.end() && it->is_string()) release.date = *it;
  if (auto it = manifest.find("notes"); it != manifest.end() && it->is_string()) release.notes = *it;
  return release;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = version_parts(a);
  auto right = version_parts(b);
  if (!left || !right) return std::nullopt;
  left->resize(4, 0);
  right->resize(4, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    if ((*left)[i] != (*right)[i]) return (*left)[i] < (*right)[i] ? -1 : 1;
  }
  return 0;
}

http::ClientOptions client_options(const std::string& version) {
  // A release is a large file: the cloud transfers' rules, not a request's total limit.
  http::ClientOptions options = http::cloud_transfer_client_options(version);
  options.user_agent = "Pendrel/" + version;
  return options;
}

std::optional<Release> check(const http::Client& client, const UpdaterConfig& config, const Cancelled& cancelled) {
  if (config.endpoint.empty() || !config.has_public_key) throw UpdateError("this build has no release endpoint");
  Fetched answer;
  try {
    answer = fetch(client, config.endpoint, kMaxEnvelopeBytes, cancelled);
  } catch (const http::TransportError& e) {
    throw UpdateError(std::string("the release endpoint could not be reached: ") + e.what());
  }
  if (answer.status != 200) throw UpdateError("the release endpoint answered HTTP " + std::to_string(answer.status));
  if (answer.too_long) throw UpdateError("the release answer is too large");
  Release release = read_envelope(answer.body, config.public_key);
  auto order = compare_versions(release.version, config.current_version);
  if (!order) throw UpdateError("the running version cannot be compared");
  // An equal or older version is no offer, so a correctly signed old envelope does not lead to a
  // downgrade.
  if (*order <= 0) return std::nullopt;
  return release;
}

fs::path download_and_install(const http::Client& client, const UpdaterConfig& config, const Release& release,
                              const Cancelled& cancelled) {
  ensure_sodium();
  if (config.program_link.empty()) throw UpdateError("the program's own location is unknown");
  // Checked again here because the version becomes part of a path below: no slash can get through.
  if (!version_parts(release.version)) throw UpdateError("the release has an invalid version");
  // The whole file is held in memory, so the size is bounded before the transfer starts. The
  // manifest's size then serves as the fetch limit.
  if (release.size > config.max_release_bytes) throw UpdateError("the release is larger than allowed");

  Fetched answer;
  try {
    answer = fetch(client, release.url, release.size, cancelled);
  } catch (const http::TransportError& e) {
    throw UpdateError(std::string("the release could not be downloaded: ") + e.what());
  }
  if (answer.status != 200) throw UpdateError("the release download answered HTTP " + std::to_string(answer.status));
  // fetch stops a body that is too long, but a short one ends normally, so the exact size is
  // compared as well.
  if (answer.too_long || answer.body.size() != release.size) {
    throw UpdateError("the downloaded release is incomplete or too long");
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(answer.body.data()), answer.body.size());
  if (sodium_memcmp(digest.data(), release.sha256.data(), digest.size()) != 0) {
    throw UpdateError("the downloaded release does not match its digest");
  }

  // A cancel that came as the last byte arrived still installs nothing.
  if (cancelled && cancelled()) throw UpdateError("the update was cancelled");

  // Checked: now it may touch the disk.
  const fs::path folder = config.program_link.parent_path();
  const std::string file_name = std::string(kProgramName) + "-" + release.version;
  const fs::path installed = folder / file_name;
  try {
    // A first update keeps the release that came with the installation under its own name.
    std::error_code ec;
    // symlink_status does not follow links, so this holds just while the program is still a plain
    // file. The hard link gives that file a second name, for example "pendrel-1.0.0", before the
    // rename below takes its first one. An existing file of that name is left alone.
    if (fs::is_regular_file(fs::symlink_status(config.program_link, ec))) {
      fs::path kept = folder / (std::string(kProgramName) + "-" + config.current_version);
      if (!fs::exists(kept, ec)) fs::create_hard_link(config.program_link, kept, ec);
    }
    util::replace_via_tmp(installed, answer.body);
    // Made runnable before the switch, so the link does not point to a file that cannot be
    // started.
    if (::chmod(installed.c_str(), 0755) != 0) throw UpdateError("the new release cannot be made runnable");

    // The switch: a fresh link beside the old one, renamed over it in one step.
    const fs::path fresh = folder / ("." + std::string(kProgramName) + ".link");
    // A link left by an interrupted install would make create_symlink throw.
    fs::remove(fresh, ec);
    // The target is relative to the link's own folder, so the link still works if the folder is
    // moved.
    fs::create_symlink(file_name, fresh);
    if (::rename(fresh.c_str(), config.program_link.c_str()) != 0) {
      // Saved at once, since the remove that follows can change errno.
      int err = errno;
      fs::remove(fresh, ec);
      throw UpdateError("the program could not be switched to the new release: " + system_error_text(err));
    }
    sync_folder(folder);
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception& e) {
    throw UpdateError(std::string("the new release could not be installed: ") + e.what());
  }
  return installed;
}

UpdateRunner::UpdateRunner(UpdaterConfig config, http::ClientOptions options)
    : config_(std::move(config)), options_(std::move(options)) {}

UpdateRunner::~UpdateRunner() { stop(); }

// `done` runs without the mutex held on both paths, so it may call back into the runner.
void UpdateRunner::start(bool install, Done done) {
  std::unique_lock lock(mutex_);
  const char* refusal = stopped_   ? "the program is closing"
                        : running_ ? "an update is already being checked or installed"
                                   : nullptr;
  if (refusal != nullptr) {
    lock.unlock();
    done(Outcome{false, refusal});
    return;
  }
  running_ = true;
  // Clears a cancel left from an earlier call, which would otherwise stop this one at once.
  cancel_ = false;
  // Assigning to a std::thread that is still joinable ends the process, so the old handle is moved
  // out first.
  std::thread previous = std::move(thread_);
  // The mutex is held until thread_ is set, and the new thread needs it before calling `done`, so
  // a start from inside `done` finds the right handle. running_ is cleared first so that such a
  // start is not refused.
  thread_ = std::thread([this, install, done = std::move(done)] {
    Outcome outcome = run(install);
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    done(std::move(outcome));
  });
  lock.unlock();
  // The previous call has done its work (it was not running): this only reaps its thread.
  reap(std::move(previous));
}

// A thread cannot join itself, hence the detach. From another thread the join also waits for a
// `done` still running, so a caller of start or stop must hold no lock that `done` needs.
void UpdateRunner::reap(std::thread thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // called from that call's own `done`, which is its last step
  } else {
    thread.join();
  }
}

// Runs on the call's thread and turns exceptions into a failed Outcome, since one escaping the
// thread would end the process.
UpdateRunner::Outcome UpdateRunner::run(bool install) {
  try {
    const http::Client* client = nullptr;
    std::optional<Release> release;
    {
      std::lock_guard lock(mutex_);
      // Made once and not replaced, so the plain pointer can be used after the mutex is released.
      // The transfer must run unlocked, or stop could not reach the client.
      if (!client_) client_ = std::make_unique<http::Client>(options_);
      client = client_.get();
      release = offered_;
    }
    const Cancelled cancelled = [this] { return cancel_.load(); };
    if (install) {
      if (!release) throw UpdateError("no release was found to install");
      download_and_install(*client, config_, *release, cancelled);
      return Outcome{true, "null"};
    }
    release = check(*client, config_, cancelled);
    {
      std::lock_guard lock(mutex_);
      // Stored even when empty, so a check that finds nothing newer withdraws an earlier offer.
      offered_ = release;
    }
    if (!release) return Outcome{true, "null"};
    return Outcome{true, nlohmann::json{{"version", release->version}, {"date", release->date}, {"body", release->notes}}
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  } catch (const std::exception& e) {
    return Outcome{false, e.what()};
  }
}

// Sets a flag that the transfer polls and that download_and_install asks once more before writing.
// After that point the install runs to its end.
void UpdateRunner::cancel() { cancel_ = true; }

void UpdateRunner::stop() {
  std::thread ending;
  {
    // The handle is taken under the mutex but joined after its release, because the ending thread
    // needs the mutex to clear running_. Setting cancel_ as well covers a call that has not made
    // its client yet. A second stop finds no thread and returns.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cancel_ = true;
    if (client_) client_->stop();
    ending = std::move(thread_);
  }
  reap(std::move(ending));
}

void restart(const UpdaterConfig& config, char** argv) {
  if (config.program_link.empty()) throw UpdateError("the program's own location is unknown");
  std::vector<char*> args;
  std::string program = config.program_link.string();
  args.push_back(program.data());
  // Skips the old argv[0], since the link's path takes its place: {"old", "--x"} becomes {link,
  // "--x"}. A null or empty argv adds nothing. The pointers are borrowed from `program` and argv,
  // which both outlive the execv call.
  for (char** it = argv != nullptr && *argv != nullptr ? argv + 1 : argv; it != nullptr && *it != nullptr; ++it) {
    args.push_back(*it);
  }
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  throw UpdateError("the program could not be restarted: " + system_error_text(errno));
}

}  // namespace pendrel::updater
