/*
 * Takes a downloaded change set through a chain of checks, each of which ends the import by
 * throwing, and writes to the database only once all have passed. The file is read strictly
 * forward through one descriptor: lead bytes, header, then the sealed body, which is copied to a
 * file of its own to be opened and checked against its digest. The compressed plaintext is then
 * held in memory, so the merge can run over it a second time. Scope guards delete both files on
 * every path out, and the cursor is saved last, after the merge.
 */
#include "core/sync/import.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "core/device/device.h"
#include "core/util/app_error.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/util/secret.h"
#include "core/util/valid_utf8.h"
#include "core/vault/file_io.h"
#include "core/vault/sealed_file.h"

namespace pendrel::sync {

namespace fs = std::filesystem;

namespace {

using util::throw_io;

// Counted in bytes of UTF-8, not in characters.
constexpr std::size_t kMaxDisplayText = 200;

// Header texts come from another computer: shown, never trusted.
std::string display_text(const std::string& raw) {
  // The loop below steps by the length each lead byte announces, which only holds for well-formed
  // UTF-8, so the repair has to come first.
  const std::string valid = util::valid_utf8_text(raw);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Stops before a character that would not fit whole: with 199 bytes taken, a two-byte é would
    // make 201, so the text ends at 199 and not in the middle of é.
    if (out.size() + len > kMaxDisplayText) break;
    // Dropped control characters are stepped over but do not count towards the limit.
    if (!(lead < 0x20 || lead == 0x7F)) out.append(valid, i, len);
    i += len;
  }
  return out;
}

// The change set being read, from its start. It owns its descriptor, so it moves but is
// never copied.
class InputFile {
 public:
  explicit InputFile(const fs::path& path) : path_(path), fd_(vault::detail::open_file(path, O_RDONLY)) {}
  void close() { fd_ = vault::detail::UniqueFd(); }
  // Reads up to size bytes, fewer only at the end of the file.
  std::size_t read(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    // A single ::read may return less than asked or be interrupted by a signal. Looping until the
    // buffer is full or the file ends lets callers take a short count as the end of the file.
    while (done < size) {
      const ssize_t n = ::read(fd_.get(), out + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_io("cannot read", path_, errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  fs::path path_;
  vault::detail::UniqueFd fd_;
};

AppError not_a_change_set() { return AppError::validation("not a change set"); }

// Copies the rest of `input` (the sealed body) to `opening`, opens it with the part key and
// answers the plaintext after checking it against `expected_blake3`.
std::vector<std::uint8_t> read_change_set_body(InputFile& input, const fs::path& opening,
                                               const std::string& expected_blake3,
                                               util::SecretBytes part_key) {
  {
    // O_TRUNC clears whatever an interrupted run left under this name, and 0600 keeps the copy to
    // the owner.
    const int out = ::open(opening.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw_io("cannot create", opening, errno);
    std::array<std::uint8_t, 8192> buffer{};
    {
      // Closes the descriptor only if an exception leaves this block. On success the explicit
      // close below does it, because a late write error can show up there and must be reported.
      const util::OnFailure close_out([out] { ::close(out); });
      while (true) {
        const std::size_t n = input.read(buffer.data(), buffer.size());
        if (n == 0) break;
        util::write_all(out, std::string_view(reinterpret_cast<const char*>(buffer.data()), n), opening);
        // A short read already means the end of the file, which saves one more call.
        if (n < buffer.size()) break;
      }
    }
    if (::close(out) != 0) throw_io("cannot write", opening, errno);
  }
  vault::SealedFile sealed = vault::open_sealed_file(opening, std::move(part_key));
  std::vector<std::uint8_t> plaintext = vault::vault_read_range(sealed, 0, sealed.length());
  // The digest covers the plaintext as sealed, still compressed. It is compared as text, so the
  // header's must match to_hex in letter case too.
  const std::string digest = util::to_hex(util::blake3(plaintext));
  if (digest != expected_blake3) throw AppError::crypto();
  return plaintext;
}

// Runs the merge normally and repeats it from the start of the body when a foreign key was the
// only obstacle. The repeat relies on the failed attempt having left nothing behind.
MergeCounts merge_with_retry(db::Db& db, std::span<const std::uint8_t> body, const ImportContext& context) {
  const fs::path vault_dir = context.data_dir / "vault";
  try {
    return merge_change_set(db, body, context.now, vault_dir, context.limits, context.merged_until, context.sender);
  } catch (const db::Error& e) {
    // SQLite's extended code for a foreign-key violation: constraint error 19 plus 3 × 256. Any
    // other database error goes to the caller without a second attempt.
    if (e.extended_code() != 787) throw;
  }
  // Rows that name rows not here (yet): merged once more without foreign-key enforcement.
  // Nothing else can use the connection meanwhile: the caller holds the state's lock.
  db.exec("PRAGMA foreign_keys = OFF");
  std::optional<MergeCounts> counts;
  // The error is held back and not thrown at once, so that enforcement is switched on again before
  // it leaves.
  std::exception_ptr failure;
  try {
    counts = merge_change_set(db, body, context.now, vault_dir, context.limits, context.merged_until, context.sender);
  } catch (const db::Error&) {
    failure = std::current_exception();
  } catch (const AppError&) {
    failure = std::current_exception();
  }
  db.exec("PRAGMA foreign_keys = ON");
  if (failure) std::rethrow_exception(failure);
  return *counts;
}

}  // namespace

ImportReport import_change_set(const fs::path& path, const ImportContext& context, std::int64_t seq,
                               ChangeSetOrigin* origin) {
  // Sits beside the input: incoming.changes gives incoming.opening.
  fs::path opening = path;
  opening.replace_extension("opening");
  // The downloaded change set is gone once read, whatever the outcome.
  const util::ScopeExit remove_input([&path] { util::remove_all_quietly(path); });

  // These refusals come after the guard above, so they delete the file too, and before the file is
  // opened, so they are reported even if it does not exist.
  if (context.session_open) throw AppError::session_already_open();
  if (!context.db) throw AppError::locked();
  // The fixed-size span below requires exactly 32 bytes; an empty key counts as locked.
  if (context.database_key.size() != 32) throw AppError::locked();
  const auto database_key = std::span<const std::uint8_t, 32>(context.database_key.data(), 32);

  InputFile input(path);
  std::array<std::uint8_t, 8> lead{};
  if (input.read(lead.data(), lead.size()) != lead.size()) throw not_a_change_set();
  if (std::memcmp(lead.data(), "PNS1", 4) != 0) throw not_a_change_set();
  // Big-endian: bytes 00 00 01 2C give 300. Widening each byte first keeps the shift by 24 out of
  // signed arithmetic.
  const std::uint32_t n = (std::uint32_t{lead[4]} << 24) | (std::uint32_t{lead[5]} << 16) |
                          (std::uint32_t{lead[6]} << 8) | std::uint32_t{lead[7]};
  // Checked before the allocation, so a forged length cannot ask for gigabytes. Exactly 1 MiB
  // still passes.
  if (n > kMaxHeaderSize) throw not_a_change_set();
  std::string header_bytes(n, '\0');
  if (input.read(reinterpret_cast<std::uint8_t*>(header_bytes.data()), n) != n) throw not_a_change_set();
  std::optional<Header> header = read_change_set_header(header_bytes);
  if (!header) throw not_a_change_set();
  // Filled before the version checks, so the caller can name the sender of a set that is refused
  // just below.
  if (origin) {
    origin->read = true;
    origin->device = display_text(header->device);
    origin->created_at = display_text(header->created_at);
  }
  if (header->format != kChangeSetFormat || header->version > kChangeSetVersion) {
    // True only for our own format with a higher version; a foreign format is not a newer one.
    if (origin) origin->newer = header->format == kChangeSetFormat;
    throw AppError::validation("not a change set this version can read");
  }
  // Only a newer schema is refused; older ones go on to the merge.
  if (header->schema_version > kSupportedSchemaVersion) {
    if (origin) origin->newer = true;
    throw AppError::database_newer_than_app(header->schema_version, kSupportedSchemaVersion);
  }
  util::SecretBytes part_key;
  // Every failure to unwrap, whatever its type, is reported as data set up separately.
  try {
    part_key = vault::unwrap_file_key(header->key, database_key);
  } catch (...) {
    throw AppError::sync_other_data();
  }

  std::vector<std::uint8_t> body;
  {
    // The scope ends before the merge, so the copied body is off the disk by the time rows are
    // written.
    const util::ScopeExit remove_opening([&opening] { util::remove_all_quietly(opening); });
    body = read_change_set_body(input, opening, header->blake3, std::move(part_key));
  }
  input.close();

  MergeCounts counts = merge_with_retry(*context.db, body, context);

  std::optional<device::Device> device = device::read_device_file(context.data_dir);
  if (!device) throw AppError::not_found("device");
  // Merging an older set again must not move the cursor back: seq 40 at cursor 45 leaves 45.
  // Saving it after the merge means that an interruption in between repeats the set; the reverse
  // order would skip it.
  if (seq > device->cloud.sync_cursor) {
    device->cloud.sync_cursor = seq;
    device::write_device_file(context.data_dir, *device);
  }
  ImportReport report;
  report.device = display_text(header->device);
  report.created_at = display_text(header->created_at);
  report.inserted = counts.inserted;
  report.updated = counts.updated;
  report.deleted = counts.deleted;
  report.skipped_records = counts.skipped_records;
  report.dropped_fields = counts.dropped_fields;
  report.deleted_with_work = std::move(counts.deleted_with_work);
  return report;
}

}  // namespace pendrel::sync
