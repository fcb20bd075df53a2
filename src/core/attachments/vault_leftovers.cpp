#include "core/attachments/vault_leftovers.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/vault/removal_hold.h"
#include "core/vault/sealed_file.h"

namespace pendrel::attachments {

namespace fs = std::filesystem;

namespace {

// Every blob name that keeps its file: the attachments' (deleted ones too: their files outlive
// them) and the ones sync waits to receive. Cast, since rows merged from another computer may
// hold a value of another type.
constexpr const char* kNamedSql =
    "SELECT CAST(blob AS TEXT) FROM attachment WHERE blob IS NOT NULL "
    "UNION SELECT CAST(blob AS TEXT) FROM sync_blob_wanted WHERE blob IS NOT NULL";

constexpr std::string_view kPartSuffix = ".part";

// The entries of `dir`, or none when it cannot be listed. Each knows its type from the listing
// itself on most file systems: the files that are kept cost no call of their own.
std::vector<fs::directory_entry> entries_of(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

// Links are never followed: the vault writes none.
bool is_a(const fs::directory_entry& entry, fs::file_type type) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == type && !ec;
}

}  // namespace

VaultLeftovers remove_vault_leftovers(db::Db& db, const fs::path& vault_dir) {
  std::unordered_set<std::string> named;
  {
    db::Stmt stmt = db.prepare(kNamedSql);
    while (stmt.step()) named.insert(stmt.column_text(0));
  }
  VaultLeftovers removed;
  for (const fs::directory_entry& shard : entries_of(vault_dir)) {
    if (!is_a(shard, fs::file_type::directory)) continue;
    const std::string folder = shard.path().filename().string();
    for (const fs::directory_entry& file : entries_of(shard.path())) {
      std::string name = file.path().filename().string();
      const bool temporary = name.size() > kPartSuffix.size() && name.ends_with(kPartSuffix);
      if (temporary) name.resize(name.size() - kPartSuffix.size());
      // Only what the vault itself writes: its own form of name, in the folder of its first two.
      if (!vault::is_valid_blob_name(name) || name.compare(0, 2, folder) != 0) continue;
      if (!temporary && named.contains(name)) continue;
      if (!is_a(file, fs::file_type::regular)) continue;
      if (temporary) {
        // No backup lists a temporary file: it goes at once.
        if (::unlink(file.path().c_str()) == 0) ++removed.temporary;
      } else {
        vault::remove_sealed_file(vault_dir, name);
        ++removed.sealed;
      }
    }
  }
  return removed;
}

}  // namespace pendrel::attachments
