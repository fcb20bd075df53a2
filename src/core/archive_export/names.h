// The plain-folder export of a client archive: its folder tree, every folder and file name in
// both languages, and the two texts the export writes itself (the details and the notes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/archives.h"
#include "core/cases/notes.h"

namespace pendrel::archive_export {

// Exactly "en" selects English; every other text Spanish.
bool export_english(std::string_view lang);

// One file-name component, never empty: the nine characters \ / : * ? " < > | and control
// characters become spaces, white-space runs shrink to one space and vanish at both ends, at
// most `limit` characters are kept, points and spaces at the end go, an empty result is "_",
// and the ten reserved device names (CON, PRN, AUX, NUL, COM1-3, LPT1-3, in any ASCII case)
// get a leading "_".
std::string sanitize_file_name(std::string_view text, std::size_t limit);

// The longest file-name component the file systems take, in bytes.
inline constexpr std::size_t kMaxComponentBytes = 255;

// Lower-cased names (full Unicode lower-casing) already chosen in one folder during one export.
using TakenNames = std::set<std::string>;

// A path in `folder` for `name`, or for "stem (n)ext" with n = 2, 3 … when that name exists on
// disk or was taken (compared in lower case); records the chosen name in `taken`. Every
// candidate is at most kMaxComponentBytes bytes: a longer stem is cut on a character boundary
// (and loses the points and spaces it then ends with) to leave room for the number and the
// extension.
std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name,
                                       TakenNames& taken);

// "png" for bytes starting 89 50, "jpg" otherwise.
std::string_view photo_extension(const std::vector<std::uint8_t>& photo);

// The fixed names of the tree.
struct ExportNames {
  std::string_view details;          // "Datos.txt" / "Details.txt"
  std::string_view photo;            // "Foto" / "Photo"
  std::string_view session_history;  // "Historial de sesiones.csv" / "Session history.csv"
  std::string_view general;          // "General"
  std::string_view case_word;        // "Caso" / "Case"
  std::string_view notes;            // "Notas.txt" / "Notes.txt"
  std::string_view documents;        // "Documentos" / "Documents"
  std::string_view attachments;      // "Adjuntos" / "Attachments"
  std::string_view research;         // "Investigación" / "Research"
};
const ExportNames& export_names(bool english);

// The archive folder's name: the display name (80 characters, and as many bytes as leave the
// whole name room for a number " (n)" of nine digits) and " - " and the export date.
std::string archive_folder_name(std::string_view display_name, std::string_view date);
// "Caso 3 - <title (60)>" as one component of at most 90 characters.
std::string case_folder_name(const db::Figure& number, std::string_view title, bool english);

// The details text: name, a row of "=", the reference, one line per filled detail in the
// order of the field keys, and the closing line with the export date.
std::string details_text(const cases::Archive& archive, bool english, std::string_view date);

// The notes of one case folder, oldest change first: each under a heading "— <updated_at> —",
// trimmed, followed by an empty line.
std::string notes_text(std::vector<cases::Note> notes);

}  // namespace pendrel::archive_export
