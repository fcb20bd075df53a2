/*
 * Checks the attachment lookup against a temporary store with real sealed files: the fields and
 * key it returns, and the kind of error for each way it can fail. The failure tests damage or add
 * rows by hand and go through lookup_error, which turns the exception into a kind to compare.
 */
#include "core/vault/attachment_blob.h"

#include <gtest/gtest.h>

#include "core/util/app_error.h"
#include "core/vault/test_store.h"

namespace pendrel::vault {
namespace {

namespace fs = std::filesystem;

AppError::Kind lookup_error(testing::TestStore& store, std::string_view id) {
  try {
    lookup_attachment_blob(store.db(), store.key(), store.vault_dir(), id);
  } catch (const AppError& e) {
    return e.kind();
  } catch (const db::Error&) {
    return AppError::Kind::Database;  // as the caller answers a failed database call
  }
  // Reached only when the lookup succeeds. The failure is already recorded, and the value returned
  // is one that no test here expects.
  ADD_FAILURE() << "found " << id;
  return AppError::Kind::NotSetUp;
}

TEST(LookupAttachmentBlob, AnswersTheRowAndTheUnwrappedKey) {
  testing::TestStore store;
  const std::string id = store.add("clip.webm", "video bytes");
  AttachmentBlobRef ref = lookup_attachment_blob(store.db(), store.key(), store.vault_dir(), id);
  EXPECT_EQ(ref.mime, "video/webm");
  EXPECT_EQ(ref.filename, "clip.webm");
  EXPECT_EQ(ref.size, 11);
  EXPECT_EQ(ref.blake3, store.column(id, "blake3"));
  EXPECT_EQ(ref.path, store.blob_path(id));
  // Opening the file and reading its content back shows that the key belongs to this blob. The key
  // is moved out, so ref.key is not used afterwards.
  SealedFile file = open_sealed_file(ref.path, std::move(ref.key));
  // Asks for 100 bytes of an 11-byte file and expects just the 11.
  const auto bytes = vault_read_range(file, 0, 100);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "video bytes");
}

TEST(LookupAttachmentBlob, SoftDeletedRowIsNotFoundWhileItsBlobStays) {
  testing::TestStore store;
  const std::string id = store.add("a.pdf", "pdf");
  store.db().prepare("UPDATE attachment SET deleted_at = '2026-01-06T00:00:00Z' WHERE id = ?1").bind(1, id).run();
  EXPECT_EQ(lookup_error(store, id), AppError::Kind::NotFound);
  EXPECT_TRUE(fs::exists(store.blob_path(id)));
  EXPECT_EQ(lookup_error(store, "no-such-id"), AppError::Kind::NotFound);
}

TEST(LookupAttachmentBlob, BlobNameOfAnyOtherFormNeverBecomesAPath) {
  testing::TestStore store;
  const std::string id = store.add("a.pdf", "pdf");
  const std::string wrapped = store.column(id, "wrapped_key");
  const std::string digest = store.column(id, "blake3");
  int n = 0;
  for (const char* blob : {"../../../../etc/passwd", "/etc/passwd", "0123456789ABCDEF0123456789ABCDEF", "..", ""}) {
    const std::string other = "row-" + std::to_string(n++);
    // The digest and wrapped key come from a good row, so the blob name is the only reason to
    // refuse this one.
    store.insert_row(other, "x.pdf", "application/pdf", 3, digest, blob, wrapped);
    EXPECT_EQ(lookup_error(store, other), AppError::Kind::NotFound) << blob;
  }
}

TEST(LookupAttachmentBlob, WrongColumnTypeIsDatabaseAndBadKeyIsCrypto) {
  testing::TestStore store;
  const std::string id = store.add("a.pdf", "pdf");
  // The size column is read before the key is unwrapped, so the error is a database one.
  store.db().prepare("UPDATE attachment SET size = 'large' WHERE id = ?1").bind(1, id).run();
  EXPECT_EQ(lookup_error(store, id), AppError::Kind::Database);

  // A second attachment is needed, because the first row would still fail on its size before its
  // key was tried.
  const std::string other = store.add("b.pdf", "pdf");
  store.db().prepare("UPDATE attachment SET wrapped_key = 'AAAA' WHERE id = ?1").bind(1, other).run();
  EXPECT_EQ(lookup_error(store, other), AppError::Kind::Crypto);
}

}  // namespace
}  // namespace pendrel::vault
