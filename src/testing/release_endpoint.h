// A loopback release endpoint for the updater's tests: it signs release manifests with a key
// pair of its own and serves the envelope and the release file, whole or cut short.
// Header only: a test that uses it links cpp-httplib and libsodium.
#pragma once

#include <sodium.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <httplib.h>

namespace pendrel::testing {

// Runs an HTTP server on a thread of its own with two routes: one returns the current envelope,
// the other returns the current file for whatever name is asked under /files/. offer() sets a
// matching pair, while set_envelope() and set_file() replace one half and leave the other, which
// gives a test its mismatches. The handlers run beside the test's thread, so mutex_ guards what
// both touch, and changed_ carries the handshake of a held download: wait_held() first, then
// release_held().
class ReleaseEndpoint {
 public:
  // How the release file is served: whole; half of it, then the connection dropped; a byte
  // every 20 ms; or half of it, then nothing until release_held() (wait_held() returns once
  // a download is held there).
  enum class FileMode { Whole, CutShort, Trickle, Held };

  ReleaseEndpoint() {
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    server_.Get("/release.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(envelope_, "application/json");
    });
    server_.Get(R"(/files/(.+))", [this](const httplib::Request&, httplib::Response& res) {
      std::string body;
      FileMode mode;
      {
        // The handler works on its own copy, so a later set_file() does not alter a download under
        // way. The count rises here, before any byte is sent, so downloads that are cut short
        // count too.
        std::lock_guard lock(mutex_);
        body = file_;
        mode = file_mode_;
        ++downloads_;
      }
      if (mode == FileMode::Whole) {
        res.set_content(body, "application/octet-stream");
        return;
      }
      if (mode == FileMode::Trickle) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // Checked before each byte, so that a long trickle ends soon
                                   // after the destructor begins. At 20 ms a byte, 50 bytes take
                                   // at least a second.
                                   if (!sink.is_writable() || closing()) return false;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   return sink.write(body.data() + offset, 1);
                                 });
        return;
      }
      if (mode == FileMode::Held) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // The first call sends the first half. The next one comes with
                                   // a larger offset and waits below, with the client still short
                                   // of the announced length.
                                   if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                   std::unique_lock lock(mutex_);
                                   held_ = true;
                                   changed_.notify_all();
                                   // The wait gives up mutex_ while it sleeps, so the test can
                                   // still call the other methods. closing_ is part of the
                                   // condition so that a download never released cannot block the
                                   // destructor.
                                   changed_.wait(lock, [this] { return released_ || closing_; });
                                   return false;  // the rest never comes
                                 });
        return;
      }
      // Announces the whole length, sends half and drops the connection.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 // For a file of 10 bytes the first call, at offset 0, sends 5.
                                 // The second, at offset 5, returns false, which ends the
                                 // connection with 5 of the 10 announced bytes delivered.
                                 if (offset >= body.size() / 2) return false;
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    // Binding comes before the thread starts, so port_ is settled before base() or a handler can
    // read it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleaseEndpoint() {
    {
      // The order matters: closing_ is set and the waiters are woken first, because a handler
      // still waiting would keep the join below from returning. The join must happen here, since
      // mutex_ and changed_ are destroyed before thread_ and server_.
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  ReleaseEndpoint(const ReleaseEndpoint&) = delete;
  ReleaseEndpoint& operator=(const ReleaseEndpoint&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string endpoint() const { return base() + "/release.json"; }
  const std::array<unsigned char, 32>& public_key() const { return public_key_; }
  std::string public_key_base64() const { return base64(public_key_.data(), public_key_.size()); }

  // The manifest of a release of `file`, with its true size and digest.
  nlohmann::json manifest_for(const std::string& version, const std::string& file) const {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(file.data()), file.size());
    // Two hex digits for each of the 32 digest bytes and the closing null: 65 characters.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    return {{"version", version},
            {"date", "2026-12-01T00:00:00Z"},
            {"notes", "Fixes"},
            {"url", base() + "/files/pendrel-" + version},
            {"sha256", hex},
            {"size", file.size()}};
  }

  // The envelope of a manifest text, signed with this endpoint's key.
  std::string sign(const std::string& manifest_text) const {
    // The signature covers the exact bytes of the text, which travels inside the envelope as a
    // JSON string. A reader must verify that string as it stands, because parsing and writing it
    // again could change spacing or key order.
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest_text.data()),
                         manifest_text.size(), secret_key_.data());
    return nlohmann::json{{"manifest", manifest_text}, {"signature", base64(signature.data(), signature.size())}}
        .dump();
  }

  // Serves `file` as the release `version`, correctly signed.
  void offer(const std::string& version, const std::string& file) {
    // Hashing and signing are done before the lock is taken. Envelope and file then change under
    // one lock, so no request falls between the new one and the old.
    std::string envelope = sign(manifest_for(version, file).dump());
    std::lock_guard lock(mutex_);
    envelope_ = std::move(envelope);
    file_ = file;
    file_mode_ = FileMode::Whole;
  }
  // The text is served as given, with no signature added or checked. File and mode stay as they
  // were.
  void set_envelope(std::string envelope) {
    std::lock_guard lock(mutex_);
    envelope_ = std::move(envelope);
  }
  // The envelope stays, so its size and digest go on describing the earlier file. Clearing held_
  // makes the next wait_held() wait for a new download.
  void set_file(std::string file, FileMode mode = FileMode::Whole) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    file_mode_ = mode;
    held_ = false;
  }
  // Has no time limit: it returns only once a download in Held mode has asked for its second half.
  void wait_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void release_held() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
  }

  static std::string base64(const unsigned char* data, std::size_t size) {
    // The encoded length includes the closing null, which the resize below drops. A 32-byte key
    // needs 45 characters here and ends as 44.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
  }

 private:
  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Takes mutex_ itself, so it must not be called by code that already holds it.
  bool closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
  }

  // Mutable because const readers such as downloads() lock it too.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  bool closing_ = false;
  // Until offer() or set_envelope() is called, the endpoint serves an object with neither manifest
  // nor signature.
  std::string envelope_ = "{}";
  std::string file_;
  FileMode file_mode_ = FileMode::Whole;
  int downloads_ = 0;
};

}  // namespace pendrel::testing
