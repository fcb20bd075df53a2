// The client's picture: the bytes of one small JPEG or PNG file in the archive's own row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/access.h"
#include "core/db/db.h"

namespace pendrel::cases {

inline constexpr std::size_t kMaxPhotoBytes = 409600;
// The longest base64 text that can decode to kMaxPhotoBytes.
inline constexpr std::size_t kMaxPhotoTextLength = (kMaxPhotoBytes + 2) / 3 * 4;

using PhotoBytes = std::vector<std::uint8_t>;

// The picture sent as strict standard base64, white space around it ignored. A text longer
// than any allowed picture is refused before decoding with validation "the picture must be a
// small JPEG or PNG"; a text that is not strict base64 with "invalid picture".
PhotoBytes decode_photo_text(std::string_view text);

// Stores the picture (nullopt removes it) and logs "archive_photo_set" {bytes: n} or
// "archive_photo_removed" {bytes: null}. Needs the work session open on the archive; the
// archive must still be live (not_found "archive"); the bytes must begin like a JPEG (FF D8 FF)
// or a PNG (89 50 4E 47) and hold at most 409,600 bytes (validation "the picture must be a
// small JPEG or PNG").
void set_archive_photo(const Access& access, std::string_view archive_id, const std::optional<PhotoBytes>& photo);

// The stored picture of a live archive; nullopt for none, an unknown or a deleted archive.
std::optional<PhotoBytes> read_archive_photo(db::Db& db, std::string_view archive_id);

// "data:image/png;base64,..." (bytes beginning 89 50) or "data:image/jpeg;base64,...".
std::string photo_data_url(const PhotoBytes& bytes);

}  // namespace pendrel::cases
