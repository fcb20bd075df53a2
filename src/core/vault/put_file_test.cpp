#include "core/vault/put_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/hash.h"
#include "core/vault/sealed_file.h"
#include "testing/temp_dir.h"

namespace pendrel::vault {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::read_file;
using pendrel::testing::TempDir;
using pendrel::testing::write_file;

TEST(MimeForName, FollowsTheExtensionTable) {
  struct Case {
    const char* name;
    const char* mime;
    AttachmentKind kind;
  };
  const Case cases[] = {
      {"Report.PDF", "application/pdf", AttachmentKind::Pdf},
      {"photo.JPEG", "image/jpeg", AttachmentKind::Image},
      {"scan.webp", "image/webp", AttachmentKind::Image},
      {"clip.M4V", "video/mp4", AttachmentKind::Video},
      {"film.mkv", "video/x-matroska", AttachmentKind::Video},
      {"notes.opus", "audio/ogg", AttachmentKind::Audio},
      {"call.oga", "audio/ogg", AttachmentKind::Audio},
      {"memo.m4a", "audio/mp4", AttachmentKind::Audio},
      {"brief.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       AttachmentKind::Other},
      {"table.tsv", "text/tab-separated-values", AttachmentKind::Other},
      {".hidden.md", "text/markdown", AttachmentKind::Other},
      {".pdf", "application/octet-stream", AttachmentKind::Other},
      {"README", "application/octet-stream", AttachmentKind::Other},
      {"data.", "application/octet-stream", AttachmentKind::Other},
      {"backup.tar.gz", "application/octet-stream", AttachmentKind::Other},
      {"sheet.xls", "application/octet-stream", AttachmentKind::Other},
      {"deck.pptx", "application/octet-stream", AttachmentKind::Other},
      {"archivo", "application/octet-stream", AttachmentKind::Other},
      {"caf\xc3\x89.PDF", "application/pdf", AttachmentKind::Pdf},
      {"x.\xc3\x89", "application/octet-stream", AttachmentKind::Other},
  };
  for (const Case& c : cases) {
    const MimeAndKind got = mime_for_name(c.name);
    EXPECT_EQ(got.mime, c.mime) << c.name;
    EXPECT_EQ(got.kind, c.kind) << c.name;
  }
  EXPECT_EQ(attachment_kind_text(AttachmentKind::Video), "video");
}

TEST(VaultPutFile, StoresASealedCopyUnderARandomBlobName) {
  TempDir dir;
  const std::string bytes(200000, 'q');
  write_file(dir / "Report.PDF", bytes);
  StoredFile stored = vault_put_file(dir / "vault", dir / "Report.PDF");

  EXPECT_EQ(stored.name, "Report.PDF");
  EXPECT_EQ(stored.mime, "application/pdf");
  EXPECT_EQ(stored.kind, AttachmentKind::Pdf);
  EXPECT_EQ(stored.size, bytes.size());
  EXPECT_EQ(stored.blake3, util::to_hex(util::blake3(bytes)));
  EXPECT_TRUE(is_valid_blob_name(stored.blob));
  EXPECT_EQ(stored.key.size(), 32u);

  const fs::path blob = dir / "vault" / stored.blob.substr(0, 2) / stored.blob;
  EXPECT_EQ(fs::file_size(blob), sealed_size(bytes.size()));
  EXPECT_EQ(std::distance(fs::directory_iterator(blob.parent_path()), fs::directory_iterator()), 1);  // no .part
  SealedFile file = open_sealed_file(blob, stored.key.clone());
  const auto back = vault_read_range(file, 0, file.length());
  EXPECT_EQ(std::string(back.begin(), back.end()), bytes);

  StoredFile again = vault_put_file(dir / "vault", dir / "Report.PDF");
  EXPECT_NE(again.blob, stored.blob);
  EXPECT_EQ(again.blake3, stored.blake3);
}

TEST(VaultPutFile, EmptyFileIsStoredAsFiftySixBytes) {
  TempDir dir;
  write_file(dir / "empty.txt", "");
  StoredFile stored = vault_put_file(dir / "vault", dir / "empty.txt");
  EXPECT_EQ(stored.size, 0u);
  EXPECT_EQ(stored.blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(fs::file_size(vault_blob_path(dir / "vault", stored.blob)), 56u);
}

TEST(VaultPutFile, NameThatIsNotUnicodeKeepsItsExtensionWithReplacementCharacters) {
  TempDir dir;
  const fs::path source = dir / std::string("bad\xff\xfe.pdf");
  write_file(source, "abc");
  StoredFile stored = vault_put_file(dir / "vault", source);
  EXPECT_EQ(stored.name, "bad\xEF\xBF\xBD\xEF\xBF\xBD.pdf");
  EXPECT_EQ(stored.mime, "application/pdf");
  EXPECT_EQ(stored.kind, AttachmentKind::Pdf);
}

TEST(VaultPutFile, LinkIsFollowedToItsFile) {
  TempDir dir;
  write_file(dir / "real.mp3", "sound");
  fs::create_symlink(dir / "real.mp3", dir / "link.mp3");
  StoredFile stored = vault_put_file(dir / "vault", dir / "link.mp3");
  EXPECT_EQ(stored.name, "link.mp3");
  EXPECT_EQ(stored.size, 5u);
  EXPECT_EQ(stored.kind, AttachmentKind::Audio);
}

TEST(VaultPutFile, FolderDanglingLinkAndPipeAreNotAFileAndTouchNothing) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const char* name : {"folder", "dangling", "pipe"}) {
    try {
      vault_put_file(dir / "vault", dir / name);
      ADD_FAILURE() << name;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Validation) << name;
      EXPECT_EQ(e.text(), "not a file") << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "vault"));
}

TEST(VaultPutFile, MissingSourceIsIo) {
  TempDir dir;
  try {
    vault_put_file(dir / "vault", dir / "gone.pdf");
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

TEST(VaultPutFile, UnreadableVaultFolderIsIoAndLeavesNoTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  write_file(dir / "a.txt", "abc");
  fs::create_directory(dir / "vault");
  fs::permissions(dir / "vault", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(vault_put_file(dir / "vault", dir / "a.txt"), AppError);
  fs::permissions(dir / "vault", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir / "vault"));
}


// Files left in the vault's folders, by kind: blobs under their names and temporary files.
struct VaultFiles {
  std::size_t blobs = 0;
  std::size_t parts = 0;
};

VaultFiles vault_files(const fs::path& vault) {
  VaultFiles found;
  if (!fs::exists(vault)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(vault)) {
    if (!entry.is_regular_file()) continue;
    (entry.path().extension() == ".part" ? found.parts : found.blobs) += 1;
  }
  return found;
}

// Where an unnamed file opens but cannot be linked in, its bytes are stored under a named file
// instead, as where unnamed files are refused; any other failure of the link is the answer.
TEST(PutBatch, AnUnnamedFileThatCannotBeLinkedInIsStoredThroughANamedOne) {
  struct Case {
    int err;
    bool stored;
  };
  const Case cases[] = {{EXDEV, true}, {EPERM, true}, {ENOSPC, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    TempDir dir;
    const std::string bytes(150000, 'z');
    write_file(dir / "Acta.pdf", bytes);
    util::fail_unnamed_links_for_tests(c.err);
    std::optional<StoredFile> stored;
    try {
      stored = vault_put_file(dir / "vault", dir / "Acta.pdf");
    } catch (const AppError& e) {
      EXPECT_FALSE(c.stored) << e.message();
    }
    util::fail_unnamed_links_for_tests(0);
    EXPECT_EQ(vault_files(dir / "vault").parts, 0u);
    EXPECT_EQ(vault_files(dir / "vault").blobs, c.stored ? 1u : 0u);
    ASSERT_EQ(stored.has_value(), c.stored);
    if (!stored) continue;
    SealedFile file = open_sealed_file(vault_blob_path(dir / "vault", stored->blob), stored->key.clone());
    const auto back = vault_read_range(file, 0, file.length());
    EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
  }
}

// finish() makes every blob of a batch longer than its waiting files whole under its name. A
// file that fails on the batch's thread fails the batch at the next call, and the dropped batch
// leaves none of its temporary files: only the blob named before the failure, which is the
// caller's to remove. The same with unnamed temporaries (which no listing of the folder shows
// before they are flushed) and with the named ones of file systems that refuse them.
TEST(PutBatch, FinishesEveryFileOrLeavesNoTemporaryFileWhenAFileFails) {
  TempDir dir;
  const std::size_t count = PutBatch::kPendingFiles + 3;
  std::vector<fs::path> sources;
  for (std::size_t i = 0; i < count; ++i) {
    sources.push_back(dir / ("doc-" + std::to_string(i) + ".txt"));
    write_file(sources.back(), std::string(1000 + i * 7000, static_cast<char>('a' + i % 26)));
  }
  for (const auto temporaries : {PutBatch::Temporaries::UnnamedWhereSupported, PutBatch::Temporaries::Named}) {
    const bool named = temporaries == PutBatch::Temporaries::Named;
    const std::string mode = named ? "named" : "unnamed";
    {
      SCOPED_TRACE(mode + ", finished");
      const fs::path vault = dir / ("vault-finished-" + mode);
      // Each file as it is flushed: under which name it is seen in its folder so far.
      std::vector<std::string> seen_at_flush;
      int renamed_before_last_flush = 0, renamed = 0;
      std::mutex seen_mutex;
      set_put_file_probe([&](std::string_view step, const fs::path& path) {
        std::lock_guard lock(seen_mutex);
        if (step == "renamed") ++renamed;
        if (step != "flushed") return;
        renamed_before_last_flush = renamed;
        seen_at_flush.push_back(path.extension() == ".part" ? (fs::exists(path) ? "part" : "missing part")
                                                            : (fs::exists(path) ? "named early" : "unnamed"));
      });
      std::vector<StoredFile> stored;
      PutBatch batch(temporaries);
      for (const fs::path& source : sources) stored.push_back(vault_put_file(vault, source, batch));
      EXPECT_LE(vault_files(vault).parts, named ? PutBatch::kPendingFiles : 0u);
      batch.finish();
      set_put_file_probe(nullptr);
      EXPECT_EQ(seen_at_flush, std::vector<std::string>(count, named ? "part" : "unnamed"));
      // Unnamed files are named together once the last is flushed: a name given between two
      // flushes would make the next flush write the folder as well.
      if (!named) {
        EXPECT_EQ(renamed_before_last_flush, 0);
      }
      EXPECT_EQ(vault_files(vault).parts, 0u);
      EXPECT_EQ(vault_files(vault).blobs, count);
      for (std::size_t i = 0; i < count; ++i) {
        SealedFile file = open_sealed_file(vault_blob_path(vault, stored[i].blob), stored[i].key.clone());
        const auto back = vault_read_range(file, 0, file.length());
        EXPECT_EQ(std::string(back.begin(), back.end()), read_file(sources[i])) << i;
      }
    }
    {
      SCOPED_TRACE(mode + ", the second file fails");
      const fs::path vault = dir / ("vault-failed-" + mode);
      int flushed = 0;
      set_put_file_probe([&](std::string_view step, const fs::path&) {
        if (step == "flushed" && ++flushed == 2) throw AppError::io("injected fault");
      });
      bool failed = false;
      {
        PutBatch batch(temporaries);
        try {
          for (const fs::path& source : sources) vault_put_file(vault, source, batch);
          batch.finish();
        } catch (const AppError& e) {
          failed = true;
          EXPECT_EQ(e.text(), "injected fault");
        }
      }
      set_put_file_probe(nullptr);
      EXPECT_TRUE(failed);
      EXPECT_EQ(vault_files(vault).parts, 0u);
      // A named temporary is renamed as soon as it is flushed (the caller removes it); unnamed
      // files get their names only once all are flushed, so the first goes with the batch.
      EXPECT_EQ(vault_files(vault).blobs, named ? 1u : 0u);
    }
  }
}

// Once no more files come, the batch's thread flushes the folders after the last name, so that
// the caller's rows are written meanwhile: nothing waits for finish().
TEST(PutBatch, FlushesItsFoldersOnItsOwnThreadOnceNoMoreFilesCome) {
  TempDir dir;
  const fs::path vault = dir / "vault";  // new: its parent's entry for it must last too
  std::vector<fs::path> sources;
  for (int i = 0; i < 3; ++i) {
    sources.push_back(dir / ("doc-" + std::to_string(i) + ".txt"));
    write_file(sources.back(), std::string(5000, static_cast<char>('a' + i)));
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> steps;
  std::vector<std::thread::id> flushed_by;
  set_put_file_probe([&](std::string_view step, const fs::path& path) {
    std::lock_guard lock(mutex);
    if (step == "renamed") steps.push_back("named");
    if (step != "folder flushed") return;
    steps.push_back("folder " + path.filename().string());
    flushed_by.push_back(std::this_thread::get_id());
    changed.notify_all();
  });
  std::vector<StoredFile> stored;
  PutBatch batch;
  for (const fs::path& source : sources) stored.push_back(vault_put_file(vault, source, batch));
  batch.no_more_files();
  bool flushed = false;
  {
    std::unique_lock lock(mutex);
    flushed = changed.wait_for(lock, std::chrono::seconds(30), [&] { return flushed_by.size() == 3; });
  }
  batch.finish();
  set_put_file_probe(nullptr);
  ASSERT_TRUE(flushed) << "the folders waited for finish()";
  // Deepest first, each once, after every name.
  const std::string shard = stored[0].blob.substr(0, 2);
  EXPECT_EQ(steps, (std::vector<std::string>{"named", "named", "named", "folder " + shard, "folder vault",
                                             "folder " + dir.path().filename().string()}));
  for (const std::thread::id id : flushed_by) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace pendrel::vault
