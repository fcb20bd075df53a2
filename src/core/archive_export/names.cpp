#include "core/archive_export/names.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/util/text.h"
#include "core/util/encoding.h"
#include "core/util/white_space.h"

namespace pendrel::archive_export {

namespace {

// An ill-formed byte is taken alone as U+FFFD so that it cannot merge with its neighbours.
std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(util::next_utf8_char(text, pos));
  return out;
}

bool maps_to_space(char32_t c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
  }
}

// Full Unicode lower-casing, independent of any language ("İ" becomes "i" and a combining
// dot, "ẞ" becomes "ß"), as the taken sets compare names.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The longest start of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool exists_on_disk(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

const ExportNames kSpanish{"Datos.txt", "Foto", "Historial de sesiones.csv", "General", "Caso",
                           "Notas.txt", "Documentos", "Adjuntos", "Investigación"};
const ExportNames kEnglish{"Details.txt", "Photo", "Session history.csv", "General", "Case",
                           "Notes.txt", "Documents", "Attachments", "Research"};

using Label = std::pair<std::string_view, std::pair<std::string_view, std::string_view>>;
// Field key -> (Spanish, English), in ascending key order.
constexpr std::array<Label, 9> kPersonLabels = {{
    {"address", {"Dirección", "Address"}},
    {"date_of_birth", {"Fecha de nacimiento", "Date of birth"}},
    {"email", {"Correo electrónico", "Email"}},
    {"first_name", {"Nombre", "First name"}},
    {"id_number", {"Identificación", "ID number"}},
    {"last_name", {"Apellidos", "Last name"}},
    {"notes", {"Notas", "Notes"}},
    {"occupation", {"Ocupación", "Occupation"}},
    {"phone", {"Teléfono", "Phone"}},
}};
constexpr std::array<Label, 10> kEntityLabels = {{
    {"address", {"Dirección", "Address"}},
    {"email", {"Correo electrónico", "Email"}},
    {"entity_type", {"Tipo de entidad", "Entity type"}},
    {"legal_name", {"Nombre legal", "Legal name"}},
    {"notes", {"Notas", "Notes"}},
    {"phone", {"Teléfono", "Phone"}},
    {"registration_number", {"Núm. de registro", "Registration number"}},
    {"representative_name", {"Representante", "Representative"}},
    {"representative_title", {"Cargo del representante", "Representative's title"}},
    {"tax_id", {"Seguro social patronal / EIN", "Tax ID"}},
}};

// "label: value" and a line feed. A value of several lines (an address) keeps its line breaks,
// each next line indented under the first one, so that it reads as one entry; a carriage
// return with or without its line feed counts as one break.
void append_detail(std::string_view label, std::string_view value, std::string& out) {
  out += label;
  out += ": ";
  const std::string indent(util::count_chars(label) + 2, ' ');
  bool line_start = false;  // at the start of a next line, where the indent is still due
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += '\n';
      line_start = true;
      continue;
    }
    if (line_start) out += indent;  // blank lines stay empty
    line_start = false;
    out += c;
  }
  out += '\n';
}

template <std::size_t N, std::size_t M>
void detail_lines(const std::array<std::optional<std::string>, N>& values,
                  const std::array<std::string_view, N>& keys, const std::array<Label, M>& labels,
                  bool english, std::string& out) {
  for (const Label& label : labels) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] != label.first || !values[i]) continue;
      if (util::trim_white_space(*values[i]).empty()) continue;
      append_detail(english ? label.second.second : label.second.first, *values[i], out);
    }
  }
}

}  // namespace

bool export_english(std::string_view lang) { return lang == "en"; }

std::string sanitize_file_name(std::string_view text, std::size_t limit) {
  // Map, then split on white space and join with one space.
  std::vector<char32_t> chars;
  bool pending_space = false;
  for (char32_t c : decode_all(text)) {
    if (maps_to_space(c) || util::is_white_space(c)) {
      pending_space = !chars.empty();
      continue;
    }
    if (pending_space) chars.push_back(' ');
    pending_space = false;
    chars.push_back(c);
  }
  if (chars.size() > limit) chars.resize(limit);
  while (!chars.empty() && (chars.back() == '.' || chars.back() == ' ')) chars.pop_back();
  std::string out;
  for (char32_t c : chars) util::append_utf8(out, c);
  if (out.empty()) return "_";
  std::string upper = out;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  static constexpr std::string_view kReserved[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                                   "LPT1", "LPT2", "LPT3"};
  for (std::string_view reserved : kReserved) {
    if (upper == reserved) return "_" + out;
  }
  return out;
}

std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name,
                                       TakenNames& taken) {
  std::string_view stem = name;
  std::string_view extension;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0 && name.size() - dot - 1 <= 8) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (std::uint64_t n = 1;; ++n) {
    const std::string number = n >= 2 ? " (" + std::to_string(n) + ")" : std::string();
    // The stem gives way, never the number or the extension, so that every candidate fits a
    // file-name component; a cut stem loses the points and spaces it would then end with.
    std::string candidate(stem);
    if (candidate.size() + number.size() + extension.size() > kMaxComponentBytes) {
      candidate = cut_to_bytes(stem, kMaxComponentBytes - number.size() - extension.size());
      while (!candidate.empty() && (candidate.back() == '.' || candidate.back() == ' ')) candidate.pop_back();
      if (candidate.empty()) candidate = "_";
    }
    candidate += number;
    candidate += extension;
    const std::filesystem::path path = folder / candidate;
    if (exists_on_disk(path)) continue;
    if (taken.insert(lower(candidate)).second) return path;
  }
}

std::string_view photo_extension(const std::vector<std::uint8_t>& photo) {
  return photo.size() >= 2 && photo[0] == 0x89 && photo[1] == 0x50 ? "png" : "jpg";
}

const ExportNames& export_names(bool english) { return english ? kEnglish : kSpanish; }

std::string archive_folder_name(std::string_view display_name, std::string_view date) {
  // The name gives way to the date and to room for a number " (n)" of up to nine digits.
  std::string name(cut_to_bytes(sanitize_file_name(display_name, 80), kMaxComponentBytes - 12 - 3 - date.size()));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) name = "_";
  return name + " - " + std::string(date);
}

std::string case_folder_name(const db::Figure& number, std::string_view title, bool english) {
  // A damaged number is written as a damaged text is: U+FFFD.
  const std::string shown = number.number() ? std::to_string(*number.number()) : "\xEF\xBF\xBD";
  const std::string name = std::string(export_names(english).case_word) + " " + shown + " - " +
                           sanitize_file_name(title, 60);
  return sanitize_file_name(name, 90);
}

std::string details_text(const cases::Archive& archive, bool english, std::string_view date) {
  const cases::ArchiveRow& row = archive.archive;
  std::string out = row.display_name + "\n";
  out += std::string(std::max<std::size_t>(3, util::count_chars(row.display_name)), '=') + "\n\n";
  if (row.reference) append_detail(english ? "Reference" : "Referencia", *row.reference, out);
  if (archive.person) {
    detail_lines(archive.person->fields, cases::kPersonFields, kPersonLabels, english, out);
  } else if (archive.entity) {
    detail_lines(archive.entity->fields, cases::kEntityFields, kEntityLabels, english, out);
  }
  out += "\n";
  out += std::string(english ? "Exported" : "Exportado") + ": " + std::string(date) + "\n";
  return out;
}

std::string notes_text(std::vector<cases::Note> notes) {
  std::sort(notes.begin(), notes.end(), [](const cases::Note& a, const cases::Note& b) {
    return a.updated_at != b.updated_at ? a.updated_at < b.updated_at : a.id < b.id;
  });
  std::string out;
  for (const cases::Note& note : notes) {
    out += "\u2014 " + note.updated_at + " \u2014\n";
    out += std::string(util::trim_white_space(note.body)) + "\n\n";
  }
  return out;
}

}  // namespace pendrel::archive_export
