/*
 * Turns base64 text into picture bytes, stores or clears them in the archive's row, and hands them
 * back raw or as a data URL. Decoding checks only the text; the leading bytes and the byte limit
 * are checked when storing, so decoded bytes are not yet an accepted picture.
 */
#include "core/cases/archive_photo.h"

#include "core/cases/archives.h"
#include "core/eventlog/event_log.h"
#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"

namespace pendrel::cases {

namespace {

constexpr const char* kNotAPicture = "the picture must be a small JPEG or PNG";

bool looks_like_picture(const PhotoBytes& b) {
  const bool jpeg = b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  const bool png = b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47;
  return jpeg || png;
}

}  // namespace

PhotoBytes decode_photo_text(std::string_view text) {
  std::string_view trimmed = util::trim_white_space(text);
  // The limit is (409600 + 2) / 3 * 4 = 546136 characters, which can still hold 409602 bytes, so
  // set_archive_photo must keep its exact byte check.
  if (trimmed.size() > kMaxPhotoTextLength) throw AppError::validation(kNotAPicture);
  auto bytes = util::from_base64(trimmed);
  if (!bytes) throw AppError::validation("invalid picture");
  return std::move(*bytes);
}

void set_archive_photo(const Access& access, std::string_view archive_id, const std::optional<PhotoBytes>& photo) {
  std::string session_id = access.require_session_on(archive_id);
  if (photo && (!looks_like_picture(*photo) || photo->size() > kMaxPhotoBytes)) {
    throw AppError::validation(kNotAPicture);
  }
  db::Db& db = access.open();
  // Called only for its not_found: the UPDATE below would match no row without failing, and the
  // event would still be appended.
  read_archive_row(db, archive_id);
  std::string now = access.now();
  db::Tx tx(db);
  db::Stmt update = db.prepare("UPDATE archive SET photo = ?2, updated_at = ?3 WHERE id = ?1 AND deleted_at IS NULL");
  update.bind(1, archive_id);
  if (photo) {
    update.bind_blob(2, *photo);
  } else {
    update.bind_null(2);
  }
  update.bind(3, now);
  update.run();
  // Starts as a removal; a given photo replaces kind and payload below. Update and event share the
  // transaction, so neither is committed alone.
  eventlog::NewEvent event{.kind = std::string(eventlog::kinds::archive_photo_removed),
                           .archive_id = std::string(archive_id),
                           .session_id = session_id,
                           .payload = {{"bytes", nullptr}}};
  if (photo) {
    event.kind = eventlog::kinds::archive_photo_set;
    event.payload = {{"bytes", static_cast<std::int64_t>(photo->size())}};
  }
  eventlog::append_event(db, now, event);
  tx.commit();
}

std::optional<PhotoBytes> read_archive_photo(db::Db& db, std::string_view archive_id) {
  db::Stmt row = db.prepare("SELECT photo FROM archive WHERE id = ?1 AND deleted_at IS NULL");
  row.bind(1, archive_id);
  if (!row.step()) return std::nullopt;
  return row.opt_blob(0);
}

std::string photo_data_url(const PhotoBytes& bytes) {
  // Bytes that do not begin like a PNG, even an empty vector, are named JPEG.
  const bool png = bytes.size() >= 2 && bytes[0] == 0x89 && bytes[1] == 0x50;
  return std::string("data:") + (png ? "image/png" : "image/jpeg") + ";base64," + util::to_base64(bytes);
}

}  // namespace pendrel::cases
