/*
 * Encrypts a plaintext under a one-time key and stores it behind a readable JSON header. The body
 * is sealed into a work file first, because the header must carry the plaintext's digest, which is
 * known only after sealing. The header is then rendered and written, and the sealed body is copied
 * in behind it.
 */
#include "core/vault/sealed_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/scope_exit.h"
#include "core/vault/file_io.h"
#include "core/vault/sealed_file.h"
#include "core/util/files.h"

namespace pendrel::vault {

namespace fs = std::filesystem;

std::string render_part_header(const SealedPartHeader& header) {
  // The ordered variant keeps insertion order, whereas the plain json type would sort the keys, so
  // the order of these assignments is the order in the file.
  nlohmann::ordered_json json;
  json["format"] = header.format;
  json["version"] = header.version;
  json["schema_version"] = header.schema_version;
  json["app_version"] = header.app_version;
  json["device"] = header.device;
  json["created_at"] = header.created_at;
  json["full"] = header.full;
  json["records"] = header.records;
  json["base_seq"] = header.base_seq;
  json["key"] = header.key;
  json["blake3"] = header.blake3;
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    throw AppError::serialization(e.what());
  }
}

void seal_part(const fs::path& destination, SealedPartHeader header, std::span<const std::uint8_t> plaintext,
               std::span<const std::uint8_t, 32> database_key) {
  util::SecretBytes part_key = new_file_key();
  const auto key_span = std::span<const std::uint8_t, kFileKeySize>(part_key.data(), kFileKeySize);
  // Wrapping has to come before part_key is cleared; key_span points into that buffer.
  header.key = new_wrapped_file_key(key_span, database_key);

  fs::path sealing = destination;
  sealing.replace_extension("sealing");
  fs::path tmp = sealing;
  tmp.replace_extension("part");

  MemorySource source(plaintext);
  {
    // Armed for the sealing step alone; the guard ends with this block, before the rename.
    util::OnFailure remove_tmp([&tmp] { util::remove_all_quietly(tmp); });
    header.blake3 = seal_stream(source, plaintext.size(), key_span, tmp);
  }
  part_key.clear();
  if (::rename(tmp.c_str(), sealing.c_str()) != 0) detail::throw_io("cannot rename", tmp, errno);

  // The sealed body only passes through `sealing` on its way into the destination.
  util::ScopeExit remove_sealing([&sealing] { util::remove_all_quietly(sealing); });
  const std::string json = render_part_header(header);
  // A header that no reader would accept is not written at all.
  if (json.size() > kMaxPartHeaderSize) throw AppError::serialization("part header too long");
  detail::UniqueFd out = detail::open_file(destination, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  detail::BufferedWriter writer(out.get(), destination);
  const auto j = static_cast<std::uint32_t>(json.size());
  // The length goes out high byte first: a 300-byte header gives 0, 0, 1, 44.
  const std::array<std::uint8_t, 8> lead = {'P', 'N', 'S', '1', static_cast<std::uint8_t>(j >> 24),
                                            static_cast<std::uint8_t>(j >> 16), static_cast<std::uint8_t>(j >> 8),
                                            static_cast<std::uint8_t>(j)};
  writer.write(lead);
  writer.write({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});

  detail::UniqueFd in = detail::open_file(sealing, O_RDONLY);
  std::array<std::uint8_t, 8192> buffer{};
  while (true) {
    // A read may return fewer bytes than asked for, so only n bytes are passed on and only 0 ends
    // the copy.
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      detail::throw_io("cannot read", sealing, errno);
    }
    if (n == 0) break;
    writer.write({buffer.data(), static_cast<std::size_t>(n)});
  }
  // Buffered bytes must reach the descriptor before the sync, which cannot cover data still held
  // in the writer.
  writer.flush();
  detail::sync_file(out.get(), destination);
  out.close(destination);
}

}  // namespace pendrel::vault
