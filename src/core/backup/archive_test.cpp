#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/archive_format.h"
#include "core/backup/reader.h"
#include "core/backup/zip_writer.h"
#include "core/db/schema.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "testing/temp_dir.h"

namespace pendrel::backup {
namespace {

using pendrel::testing::read_file;
using pendrel::testing::TempDir;
namespace fs = std::filesystem;

TEST(BackupEntryName, OnlyTheFixedFilesAndVaultFilesUnderTheirOwnPrefix) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"pendrel.db", true},
      {"keys.json", true},
      {"config.json", true},
      {"vault/ab/ab0123456789abcdef0123456789abcd", true},
      {"vault/Ab/Ab0123456789abcdef0123456789ABCD", true},
      {"vault/ab/cd0123456789abcdef0123456789abcd", false},  // prefix differs
      {"vault/AB/ab0123456789abcdef0123456789abcd", false},  // case differs
      {"vault/ab/ab0123456789abcdef0123456789abcd/x", false},
      {"vault/ab/ab0123456789abcdef0123456789abc", false},
      {"vault/ab/ab0123456789abcdef0123456789abcg", false},
      {"vault/", false},
      {"manifest.json", false},
      {"../keys.json", false},
      {"/pendrel.db", false},
      {"vault/../ab0123456789abcdef0123456789abcdef", false},
      {"vault\\ab\\ab0123456789abcdef0123456789abcd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_backup_entry(c.name), c.allowed) << c.name;
}

TEST(BackupManifest, IsWrittenIndentedInItsOrderAndReadBack) {
  Manifest m;
  m.app_version = "1.2.3";
  m.schema_version = 12;
  m.created_at = "2026-03-01T10:00:00Z";
  m.firm_name = "Pérez \"y\" Asociados";
  m.attachments = 2;
  m.files = {{"pendrel.db", 4096, std::string(64, 'a')}};
  const std::string text = write_backup_manifest(m);
  EXPECT_EQ(text,
            "{\n  \"format\": \"pendrel-backup\",\n  \"version\": 1,\n  \"app_version\": \"1.2.3\",\n"
            "  \"schema_version\": 12,\n  \"created_at\": \"2026-03-01T10:00:00Z\",\n"
            "  \"firm_name\": \"Pérez \\\"y\\\" Asociados\",\n  \"attachments\": 2,\n  \"files\": [\n    {\n"
            "      \"path\": \"pendrel.db\",\n      \"size\": 4096,\n      \"blake3\": \"" +
                std::string(64, 'a') + "\"\n    }\n  ]\n}");
  EXPECT_EQ(manifest_from_json(text), m);
  m.sync_cursor = 57;
  EXPECT_NE(write_backup_manifest(m).find("\"sync_cursor\": 57\n}"), std::string::npos);
  EXPECT_EQ(manifest_from_json(write_backup_manifest(m)), m);
}

TEST(BackupManifest, ReaderAcceptsOnlyWellTypedManifests) {
  const std::string files = R"("files": [{"path": "pendrel.db", "size": 1, "blake3": "x"}])";
  const std::string head = R"("format": "pendrel-backup", "version": 1, "app_version": "1", "schema_version": 3,
      "created_at": "t", "firm_name": "", "attachments": -1, )";
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"{" + head + files + "}", true},
      {"{" + head + files + R"(, "own": [1, 2], "sync_cursor": null})", true},
      {"  {" + head + files + R"(, "sync_cursor": -5} )" "\n", true},
      {R"(["pendrel-backup", 1, "1", 3, "t", "", 0, [["pendrel.db", 1, "x"]]])", true},
      {R"(["pendrel-backup", 1, "1", 3, "t", "", 0, [], 9])", true},
      {"{" + head + files + "} x", false},
      {"{" + head + files + R"(, "version": 1})", false},               // a key twice
      {"{" + head + "}", false},                                          // files missing
      {"{" + head + R"("files": [{"path": "a", "size": 12.0, "blake3": "x"}]})", false},
      {"{" + head + R"("files": [{"path": "a", "size": -1, "blake3": "x"}]})", false},
      {"{" + head + R"("files": [{"path": "a", "size": 1e2, "blake3": "x"}]})", false},
      {"{" + head + R"("files": [{"path": 1, "size": 1, "blake3": "x"}]})", false},
      {R"({"format": "pendrel-backup", "version": 4294967296, "app_version": "1", "schema_version": 3,
         "created_at": "t", "firm_name": "", "attachments": 0, "files": []})", false},
      {R"(["pendrel-backup", 1, "1", 3, "t", "", 0])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    bool ok = true;
    try {
      manifest_from_json(c.text);
    } catch (const std::invalid_argument&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
}

// Every entry is stored, dated 1980-01-01 00:00, mode 0100644, and its local header carries the
// ZIP64 field with the sizes; a ZIP library reads the bytes back with their CRC checked.
TEST(BackupArchive, EntriesAreStoredWithFixedSettingsAndReadBack) {
  TempDir dir;
  const fs::path path = dir / "a.zip";
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"pendrel.db", std::string(300000, 'd')}, {"keys.json", "{}"}, {"empty", ""}};
  {
    StoredZipWriter zip(path);
    for (const auto& [name, bytes] : entries) {
      zip.start_entry(name);
      zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    zip.finish();
  }
  const std::string raw = read_file(path);
  EXPECT_EQ(u16_at(raw, 4), 45);       // version needed
  EXPECT_EQ(u16_at(raw, 8), 0);        // stored
  EXPECT_EQ(u16_at(raw, 10), 0x0000);  // time
  EXPECT_EQ(u16_at(raw, 12), 0x0021);  // date
  EXPECT_EQ(u16_at(raw, 28), 20);      // the ZIP64 field
  EXPECT_EQ(u16_at(raw, 30 + 10), 0x0001);

  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(za, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(za, 0), 3);
  for (zip_uint64_t i = 0; i < 3; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    EXPECT_EQ(std::string(st.name), entries[i].first);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    EXPECT_EQ(st.size, entries[i].second.size());
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(za, i, 0, &os, &attributes), 0);
    EXPECT_EQ(os, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  zip_close(za);

  ZipReader reader(path);
  ASSERT_EQ(reader.entries().size(), entries.size());
  for (const auto& [name, bytes] : entries) {
    auto stream = reader.open(name);
    ASSERT_TRUE(stream);
    const EntryCheck check = check_backup_entry(*stream);
    EXPECT_EQ(check.size, bytes.size());
    EXPECT_EQ(check.blake3, util::to_hex(util::blake3(bytes)));
  }
  EXPECT_FALSE(reader.open("manifest.json"));
}

TEST(BackupArchive, ReaderTellsAMissingFileFromOneThatIsNoArchive) {
  TempDir dir;
  try {
    open_backup_archive(dir / "none.pendrel");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
  pendrel::testing::write_file(dir / "text.pendrel", "hello");
  try {
    open_backup_archive(dir / "text.pendrel");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid input: not a Pendrel backup");
  }
}

// A FIFO named like a backup is refused at once instead of blocking its reader for good.
TEST(BackupArchive, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "x.pendrel").c_str(), 0600), 0);
  try {
    open_backup_archive(dir / "x.pendrel");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
}


// --- archives built byte by byte -------------------------------------------------------
//
// A backup's archive as StoredZipWriter lays it out, written here field by field so that each
// refusal below can be shown on an archive that is valid except for the one fault it tests.

class Le {
 public:
  Le& u16(std::uint64_t v) { return put(v, 2); }
  Le& u32(std::uint64_t v) { return put(v, 4); }
  Le& u64(std::uint64_t v) { return put(v, 8); }
  Le& raw(std::string_view b) {
    bytes.append(b);
    return *this;
  }
  std::string bytes;

 private:
  Le& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
};

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One entry, and how it departs from what the writer writes.
struct Part {
  Part(std::string n, std::string b) : name(std::move(n)), bytes(std::move(b)) {}
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::optional<std::string> local_name;    // in the local header, when it differs
  std::optional<std::string> stored;        // the bytes in the file, when they differ
  std::optional<std::uint64_t> compressed;  // the directory's compressed size, when it differs
  std::optional<std::uint64_t> header;      // the directory's header offset, when it differs
  bool written = true;                      // false: only its directory record exists
  std::string before;                       // bytes in the file before its local header
};

std::string local_entry(const Part& p) {
  const std::string& stored = p.stored ? *p.stored : p.bytes;
  const std::string& name = p.local_name ? *p.local_name : p.name;
  Le h;
  h.u32(0x04034b50).u16(45).u16(p.flags).u16(p.method).u16(0).u16(0x0021).u32(crc_of(p.bytes));
  h.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(name.size()).u16(20).raw(name);
  h.u16(0x0001).u16(16).u64(p.bytes.size()).u64(stored.size()).raw(stored);
  return h.bytes;
}

std::size_t local_header_size(const Part& p) { return 30 + p.name.size() + 20; }

std::string directory_record(const Part& p, std::uint64_t header) {
  const std::uint64_t compressed = p.compressed ? *p.compressed : (p.stored ? p.stored->size() : p.bytes.size());
  Le h;
  h.u32(0x02014b50).u16((3u << 8) | 45u).u16(45).u16(p.flags).u16(p.method).u16(0).u16(0x0021);
  h.u32(crc_of(p.bytes)).u32(compressed).u32(p.bytes.size()).u16(p.name.size()).u16(0).u16(0).u16(0).u16(0);
  h.u32(0100644u << 16).u32(header).raw(p.name);
  return h.bytes;
}

std::string end_record(std::uint64_t count, std::uint64_t size, std::uint64_t offset, std::string_view comment = {}) {
  Le h;
  h.u32(0x06054b50).u16(0).u16(0).u16(count).u16(count).u32(size).u32(offset).u16(comment.size()).raw(comment);
  return h.bytes;
}

struct Built {
  std::string entries;    // the local headers and bytes
  std::string directory;  // the directory's records
  std::vector<std::uint64_t> headers;
  std::string raw() const { return entries + directory + end_record(headers.size(), directory.size(), entries.size()); }
};

Built build(const std::vector<Part>& parts) {
  Built b;
  for (const Part& p : parts) {
    b.entries += p.before;
    b.headers.push_back(b.entries.size());
    if (p.written) b.entries += local_entry(p);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    b.directory += directory_record(parts[i], parts[i].header ? *parts[i].header : b.headers[i]);
  }
  return b;
}

std::string hex_blake3(const std::string& bytes) { return util::to_hex(util::blake3(bytes)); }

const std::string kVaultEntry = "vault/ab/ab" + std::string(30, '7');

// A valid backup's parts: the database, the key file, one vault file and, last, the manifest.
std::vector<Part> backup_parts(std::vector<std::pair<std::string, std::string>> files = {
                                   {"pendrel.db", std::string(5000, 'd')},
                                   {"keys.json", R"({"k": 1})"},
                                   {kVaultEntry, std::string(3000, 'v')}}) {
  Manifest m;
  m.app_version = "1.0.0";
  m.schema_version = 1;
  m.created_at = "2026-03-01T10:00:00Z";
  m.firm_name = "Firm";
  m.attachments = 1;
  std::vector<Part> parts;
  for (auto& [name, bytes] : files) {
    m.files.push_back(Entry{name, bytes.size(), hex_blake3(bytes)});
    parts.push_back(Part{name, bytes});
  }
  parts.push_back(Part{std::string(kManifestEntry), write_backup_manifest(m)});
  return parts;
}

// What reading an archive's layout and manifest refuses, with its code, text and the bytes read
// by then; when that passes, what the whole check refuses; nullopt when it accepts the archive.
struct Refusal {
  std::string code;
  std::string message;
  std::uint64_t bytes_read = 0;
};
std::optional<Refusal> refusal_of(const fs::path& path) {
  {
    ZipReader reader(path);
    try {
      read_backup_manifest(reader);
    } catch (const AppError& e) {
      return Refusal{std::string(error_code(e)), e.message(), reader.bytes_read()};
    }
  }
  try {
    open_backup_archive(path);
  } catch (const AppError& e) {
    return Refusal{std::string(error_code(e)), e.message(), 0};
  }
  return std::nullopt;
}

TEST(BackupLayout, TheFixturesAreWhatTheWriterWrites) {
  TempDir dir;
  const std::vector<Part> parts = backup_parts();
  {
    StoredZipWriter zip(dir / "written.pendrel");
    for (const Part& p : parts) {
      zip.start_entry(p.name);
      zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size()));
    }
    zip.finish();
  }
  EXPECT_EQ(read_file(dir / "written.pendrel"), build(parts).raw());
  EXPECT_EQ(refusal_of(dir / "written.pendrel"), std::nullopt) << "a valid backup is accepted";
  EXPECT_EQ(open_backup_archive(dir / "written.pendrel").files.size(), 3u);
}

bool operator==(const Refusal& a, const Refusal& b) { return a.code == b.code && a.message == b.message; }
std::ostream& operator<<(std::ostream& out, const Refusal& r) {
  return out << r.code << ": " << r.message << " (" << r.bytes_read << " bytes read)";
}

// Each archive is valid but for one fault of its layout, refused before any entry's bytes are
// read (the three entries hold 8 KB; the directory and local headers about 500 bytes).
TEST(BackupLayout, EachFaultOfTheLayoutIsRefusedBeforeAnyEntryIsRead) {
  const std::string damaged = "invalid input: backup is damaged";
  const std::string not_backup = "invalid input: not a Pendrel backup";
  struct Case {
    const char* what;
    std::function<void(std::vector<Part>&)> change;
    std::function<std::string(const Built&)> assemble;  // empty: Built::raw
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an entry marked compressed", [](auto& p) { p[0].method = 8; }, {}, damaged},
      {"an entry marked encrypted", [](auto& p) { p[1].flags = 0x0001; }, {}, damaged},
      {"an entry with a data descriptor", [](auto& p) { p[2].flags = 0x0008; }, {}, damaged},
      {"a compressed size that differs from the size", [](auto& p) { p[0].compressed = 5001; }, {}, damaged},
      {"a local header of another name", [](auto& p) { p[1].local_name = "keys.jsoN"; }, {}, damaged},
      {"bytes before the first entry", [](auto& p) { p[0].before = "junk"; }, {}, damaged},
      {"bytes between two entries", [](auto& p) { p[2].before = std::string(16, '\0'); }, {}, damaged},
      {"an entry inside another's bytes",
       [](auto& p) {
         // The key file lies, header and all, inside the vault file's bytes, which the manifest
         // lists with their true digest.
         p = backup_parts({{"pendrel.db", p[0].bytes}, {"keys.json", p[1].bytes}, {kVaultEntry, local_entry(p[1]) + p[2].bytes}});
         p[1].written = false;
         p[1].header = local_entry(p[0]).size() + local_header_size(p[2]);
       },
       {}, damaged},
      {"a comment after the end record", {},
       [](const Built& b) { return b.entries + b.directory + end_record(4, b.directory.size(), b.entries.size(), "hi"); },
       not_backup},
      {"bytes between the directory and the end record", {},
       [](const Built& b) {
         return b.entries + b.directory + "x" + end_record(4, b.directory.size(), b.entries.size());
       },
       not_backup},
      {"a directory of more records than counted", {},
       [](const Built& b) {
         // A second record of the key file, at the same bytes, beyond the four counted.
         const std::string directory = b.directory + directory_record(Part{"keys.json", R"({"k": 1})"}, b.headers[1]);
         return b.entries + directory + end_record(4, directory.size(), b.entries.size());
       },
       not_backup},
      {"a ZIP64 record that no field needs", {},
       [](const Built& b) {
         Le zip64;
         const std::uint64_t at = b.entries.size() + b.directory.size();
         zip64.u32(0x06064b50).u64(44).u16((3u << 8) | 45u).u16(45).u32(0).u32(0).u64(4).u64(4);
         zip64.u64(b.directory.size()).u64(b.entries.size());
         zip64.u32(0x07064b50).u32(0).u64(at).u32(1);
         return b.entries + b.directory + zip64.bytes + end_record(4, b.directory.size(), b.entries.size());
       },
       not_backup},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Part> parts = backup_parts();
    if (c.change) c.change(parts);
    const Built built = build(parts);
    const std::string raw = c.assemble ? c.assemble(built) : built.raw();
    pendrel::testing::write_file(dir / "x.pendrel", raw);
    const std::optional<Refusal> refused = refusal_of(dir / "x.pendrel");
    EXPECT_EQ(refused, (Refusal{"validation", c.message}));
    if (refused) {
      EXPECT_LT(refused->bytes_read, 1000u) << raw.size() << " bytes in the file";
    }
  }
}

// Raw DEFLATE of `size` zero bytes: a few bytes per megabyte.
std::string deflated_zeros(std::size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (std::size_t done = 0; done <= size;) {
    const std::size_t n = std::min(zeros.size(), size - done);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    done += n;
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// Two directories in one file, each a backup to a reader that takes it: the writer's stored
// one, and one whose database entry is a DEFLATE stream of 64 MiB of zeros in 64 KB. A
// reader that took the second (by the first end record, or by a ZIP64 locator) would inflate
// and hash the lot before its digest failed; this one refuses the file from its layout, having
// read a few hundred bytes.
TEST(BackupLayout, AnArchiveOfTwoDirectoriesIsRefusedFromItsLayoutAlone) {
  TempDir dir;
  const std::vector<Part> parts = backup_parts();
  const Built a = build(parts);
  // The second view's database: inflated, far more than the size both directories declare.
  Part bomb = parts[0];
  bomb.method = 8;
  bomb.stored = deflated_zeros(std::size_t{64} << 20);
  const std::uint64_t bomb_at = a.entries.size();
  std::string b_directory = directory_record(bomb, bomb_at);
  for (std::size_t i = 1; i < parts.size(); ++i) b_directory += directory_record(parts[i], a.headers[i]);
  const std::string body = a.entries + local_entry(bomb);
  const std::uint64_t b_at = body.size();

  // Two end records: the second view's first, its comment (22 bytes of record, then the text)
  // running over the first view's directory and end record to the end of the file.
  const std::string b_end =
      end_record(4, b_directory.size(), b_at, std::string(a.directory.size() + 22, ' ')).substr(0, 22);
  const std::string a_end = end_record(4, a.directory.size(), b_at + b_directory.size() + 22);
  const std::string two_ends = body + b_directory + b_end + a.directory + a_end;
  // A ZIP64 locator before the first view's end record, pointing at a record of the second.
  Le zip64;
  const std::uint64_t a_at = b_at + b_directory.size();
  const std::uint64_t record_at = a_at + a.directory.size();
  zip64.u32(0x06064b50).u64(44).u16((3u << 8) | 45u).u16(45).u32(0).u32(0).u64(4).u64(4);
  zip64.u64(b_directory.size()).u64(b_at);
  zip64.u32(0x07064b50).u32(0).u64(record_at).u32(1);
  const std::string locator = body + b_directory + a.directory + zip64.bytes + end_record(4, a.directory.size(), a_at);

  struct Case {
    const char* what;
    std::string raw;
    std::string message;
  };
  for (const Case& c : {Case{"two end records", two_ends, "invalid input: backup is damaged"},
                        Case{"a ZIP64 locator", locator, "invalid input: not a Pendrel backup"}}) {
    SCOPED_TRACE(c.what);
    pendrel::testing::write_file(dir / "x.pendrel", c.raw);
    const std::optional<Refusal> refused = refusal_of(dir / "x.pendrel");
    EXPECT_EQ(refused, (Refusal{"validation", c.message}));
    if (refused) {
      EXPECT_LT(refused->bytes_read, 1000u) << c.raw.size() << " bytes in the file";
    }
  }
}

// The manifest is read into memory whole: one declared larger than the bound is refused before
// a byte of it is read; one of exactly the bound is read.
TEST(BackupLayout, AManifestLargerThanItsBoundIsRefusedUnread) {
  TempDir dir;
  const std::uint64_t bound = manifest_limit(backup_parts().size());
  for (const std::uint64_t size : {bound, bound + 1}) {
    SCOPED_TRACE(size);
    std::vector<Part> parts = backup_parts();
    std::string& manifest = parts.back().bytes;
    manifest.insert(0, size - manifest.size(), ' ');  // a valid manifest all the same
    pendrel::testing::write_file(dir / "x.pendrel", build(parts).raw());
    const std::optional<Refusal> refused = refusal_of(dir / "x.pendrel");
    if (size == bound) {
      EXPECT_EQ(refused, std::nullopt);
    } else {
      EXPECT_EQ(refused, (Refusal{"validation", "invalid input: not a Pendrel backup"}));
      if (refused) {
        EXPECT_LT(refused->bytes_read, 1000u);
      }
    }
  }
}

// A practice with many files gets a manifest past the fixed part of the bound (about 190 bytes
// a file): the program reads its own backup of 60,000 vault files.
TEST(BackupLayout, TheManifestOfABackupWithManyFilesIsRead) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files = {{"pendrel.db", "d"}, {"keys.json", "{}"}};
  for (std::size_t i = 0; i < 60000; ++i) {
    const std::string blob = fmt::format("{:032x}", i);
    files.emplace_back("vault/" + blob.substr(0, 2) + "/" + blob, "v");
  }
  const std::vector<Part> parts = backup_parts(files);
  ASSERT_GT(parts.back().bytes.size(), kManifestLimit);
  pendrel::testing::write_file(dir / "many.pendrel", build(parts).raw());
  EXPECT_EQ(refusal_of(dir / "many.pendrel"), std::nullopt);
}

// Backups of 65,535 entries and more get the ZIP64 end records: read through them, every
// entry where it lies.
TEST(BackupLayout, AnArchiveWithZip64EndRecordsIsRead) {
  TempDir dir;
  const fs::path path = dir / "many.zip";
  constexpr std::size_t kCount = 65536;
  auto name_of = [](std::size_t i) { return "e" + std::to_string(i); };
  {
    StoredZipWriter zip(path);
    for (std::size_t i = 0; i < kCount; ++i) {
      zip.start_entry(name_of(i));
      const std::string bytes = std::to_string(i * 7);
      zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    zip.finish();
  }
  ZipReader reader(path);
  ASSERT_EQ(reader.entries().size(), kCount);
  for (const std::size_t i : {std::size_t{0}, std::size_t{40000}, kCount - 1}) {
    EXPECT_EQ(reader.entries()[i].name, name_of(i));
    auto stream = reader.open(name_of(i));
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> buffer(64);
    const std::size_t n = stream->read(buffer);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), std::to_string(i * 7));
    EXPECT_EQ(stream->read(buffer), 0u);
  }
}

// A check asked to stop ends with cancelled at the next chunk.
TEST(BackupLayout, ACheckStopsWhenCancelled) {
  TempDir dir;
  std::vector<Part> parts = backup_parts({{"pendrel.db", std::string(3 * kStreamBuffer, 'd')}, {"keys.json", "{}"}});
  pendrel::testing::write_file(dir / "x.pendrel", build(parts).raw());
  ZipReader reader(dir / "x.pendrel", [&] { return reader.bytes_read() > kStreamBuffer; });
  read_backup_manifest(reader);
  auto stream = reader.open("pendrel.db");
  ASSERT_TRUE(stream);
  std::optional<AppError::Kind> kind;
  try {
    check_backup_entry(*stream);
  } catch (const AppError& e) {
    kind = e.kind();
  }
  EXPECT_EQ(kind, AppError::Kind::Cancelled);
  EXPECT_LE(reader.bytes_read(), 2 * kStreamBuffer + 1000) << "one chunk after the flag, no more";
  EXPECT_NO_THROW(open_backup_archive(dir / "x.pendrel", [] { return false; }));
}

// A byte changed in the file after its directory was written: a stream that checks the
// entry's CRC-32 fails at its end, before the caller sees the end of the entry, and the backup
// is damaged, as when the whole check finds the same byte by its hash.
TEST(BackupLayout, AnEntryWhoseBytesFailTheirChecksumIsDamaged) {
  const std::vector<Part> parts = backup_parts();
  struct Case {
    const char* what;
    std::size_t part;
  };
  const Case cases[] = {{"a listed entry", 0}, {"the manifest", parts.size() - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.part; ++i) at += local_header_size(parts[i]) + parts[i].bytes.size();
    std::string raw = build(parts).raw();
    raw[at + local_header_size(parts[c.part]) + 10] ^= 1;
    pendrel::testing::write_file(dir / "x.pendrel", raw);
    EXPECT_EQ(refusal_of(dir / "x.pendrel").value_or(Refusal{}).message, "invalid input: backup is damaged");
    ZipReader reader(dir / "x.pendrel");
    auto stream = reader.open(parts[c.part].name);
    ASSERT_TRUE(stream);
    try {
      check_backup_entry(*stream);
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(error_code(e), "validation");
      EXPECT_EQ(e.text(), "backup is damaged");
    }
  }
}

}  // namespace
}  // namespace pendrel::backup
