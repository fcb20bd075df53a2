// The vault's files that nothing names. An import seals its files into the vault before the rows
// that name them are committed: a kill between the two leaves whole sealed files that no row
// names ("<blob>.part" files, whole or not, where the file system refuses unnamed files), and so
// does a kill while a backup holds back an import's removals. Nothing can open them (their keys
// were never recorded), nothing lists or removes them, and every later backup would carry them.
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/db/db.h"

namespace pendrel::attachments {

struct VaultLeftovers {
  std::size_t sealed = 0;     // sealed files that no name kept
  std::size_t temporary = 0;  // "<blob>.part" files
};

// Removes from `vault_dir` every sealed file ("<2 hex>/<blob>") whose blob no attachment row
// names (a soft-deleted row keeps its file) and sync does not wait for (sync_blob_wanted), and
// every "<2 hex>/<blob>.part" file; leaves everything else (folders, links, names of other
// forms). Only sound while no import of this vault is under way: a running import's files have
// no row yet. A file that a backup holds goes when the backup ends. Answers what it removed.
// Throws db::Error when the names cannot be read (nothing is removed then); a vault that cannot
// be listed, or a file that cannot be removed, is left as it is.
VaultLeftovers remove_vault_leftovers(db::Db& db, const std::filesystem::path& vault_dir);

}  // namespace pendrel::attachments
