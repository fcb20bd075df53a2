// An exit that cannot wait stops a restore of a backup that is reading its archive: the
// restore answers cancelled instead of holding the exit until it has read the whole file.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "backend/backend.h"
#include "core/backup/archive_format.h"
#include "core/backup/reader.h"
#include "core/backup/zip_writer.h"
#include "core/backup_jobs/restore.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "testing/fake_host.h"
#include "testing/temp_dir.h"

namespace pendrel::backend {
namespace {

void write_archive(const std::filesystem::path& path) {
  const std::string database(3 * backup::kStreamBuffer, 'd');
  const std::string keys = "{}";
  backup::Manifest manifest;
  for (const auto* bytes : {&database, &keys}) {
    manifest.files.push_back({bytes == &database ? "pendrel.db" : "keys.json", bytes->size(),
                              util::to_hex(util::blake3(*bytes))});
  }
  backup::StoredZipWriter zip(path);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"pendrel.db", database},
                                    {"keys.json", keys},
                                    {"manifest.json", backup::write_backup_manifest(manifest)}}) {
    zip.start_entry(name);
    zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  zip.finish();
}

TEST(BackendStop, StoppingRequestsStopsARestoreThatReadsItsArchive) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  BackendOptions options;
  options.data_dir = dir.path() / "data";
  options.kdf = app::KdfParams{8, 1, 1};
  options.cloud_loops = false;
  options.credential_store = [&keyring](const std::string& name) {
    return std::make_unique<keys::MemoryCredentialStore>(keyring, name);
  };
  std::unique_ptr<Backend> backend = start_backend(host, std::move(options));
  write_archive(dir.path() / "b.pendrel");
  // The choice as choose_backup leaves it (the test host shows no dialog).
  const std::uint64_t token =
      const_cast<app::Services&>(backend->services()).pending_restore.store(dir.path() / "b.pendrel");

  // The restore waits at its first step, after the archive's layout and manifest, until the
  // requests were stopped.
  std::promise<void> stopped;
  std::shared_future<void> stopped_seen = stopped.get_future().share();
  backup::set_restore_probe([stopped_seen] { stopped_seen.wait(); });
  std::promise<ports::Reply> answer;
  auto future = answer.get_future();
  backend->dispatcher().dispatch("restore_backup", nlohmann::json({{"token", token}, {"password", "pw"}}).dump(),
                                 [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
  backend->stop_requests();
  stopped.set_value();
  const ports::Reply reply = future.get();
  backup::set_restore_probe(nullptr);
  EXPECT_EQ(reply.kind, ports::Reply::Kind::Error);
  EXPECT_EQ(reply.value["code"], "cancelled") << reply.value.dump();
}

}  // namespace
}  // namespace pendrel::backend
