// The merge of a change set's records into a small real database (migrated, with the sync
// triggers): the input is the record lines, deflated here as the sender would. Each input
// meets the same empty database.
#include <zlib.h>

#include <optional>

#include "core/db/keyed.h"
#include "core/db/migrations.h"
#include "core/sync/merge.h"
#include "core/sync/triggers.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

namespace {

constexpr std::array<std::uint8_t, 32> kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                               2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

std::vector<std::uint8_t> deflate_raw(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::filesystem::path& empty_database() {
  static const std::filesystem::path path = [] {
    auto dir = fuzz::fresh_folder("merge-template");
    auto db = db::open_with_raw_key(dir / "pendrel.db", kKey);
    db::run_migrations(db, dir / "backups", "1.1.1", nullptr);
    sync::install_sync_triggers(db);
    return dir / "pendrel.db";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  // A merge that fails rolls everything back, so the connection is kept until one succeeds.
  // Never destroyed: closing it after SQLCipher's own exit handler has run would crash.
  static auto& db = *new std::optional<db::Db>();
  static std::filesystem::path dir;
  if (!db) {
    const auto& templ = empty_database();
    dir = fuzz::fresh_folder("merge");
    std::filesystem::copy_file(templ, dir / "pendrel.db");
    std::filesystem::create_directories(dir / "vault");
    db.emplace(db::open_existing_with_raw_key(dir / "pendrel.db", kKey));
  }
  auto body = deflate_raw(fuzz::text(data, size));
  try {
    (void)sync::merge_change_set(*db, body, "2026-03-01T10:00:00Z", dir / "vault",
                                 sync::InflateLimits{.max_total = 8u << 20, .max_line = 1u << 20});
    db.reset();  // merged: the next input starts from the empty database again
  } catch (const AppError&) {
  } catch (const db::Error&) {
  }
  return 0;
}
