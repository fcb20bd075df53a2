// The preview of an attachment inside the program: text files as text, CSV and TSV as a table,
// Word documents as paragraphs and tables. Read whole from the sealed file (at most 25 MiB),
// checked against the stored digest, rendered with bounded output; nothing is written or kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/attachments/records.h"
#include "core/preview/docx.h"
#include "core/preview/text_table.h"
#include "core/vault/attachment_blob.h"

namespace pendrel::preview {

inline constexpr std::int64_t kPreviewMaxFileBytes = 26'214'400;

struct TextPreview {
  std::string text;
  bool truncated = false;
};

using Preview = std::variant<TextPreview, TablePreview, DocxPreview>;

// Renders the whole plaintext by its kind. Only a Word document can fail (AppError validation).
Preview render_preview(attachments::PreviewKind kind, std::span<const std::uint8_t> plaintext);

// The preview of the sealed file `blob` refers to. Takes the reference over (its key is wiped
// when done, on every path). AppError validation "file too large to preview" above 25 MiB
// (nothing is opened), the sealed file's io or crypto errors, crypto when the plaintext's
// BLAKE3 differs from the stored digest, and render_preview's errors.
Preview preview_job(vault::AttachmentBlobRef blob, attachments::PreviewKind kind);

// {type: "text", text, truncated}, {type: "table", rows, delimiter ("tab" for a tab),
// total_rows, truncated} or {type: "document", blocks, truncated}.
nlohmann::ordered_json preview_to_json(const Preview& preview);

}  // namespace pendrel::preview
