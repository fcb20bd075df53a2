/*
 * Takes an attachment from its sealed file to a JSON preview. The file is read whole and checked
 * against its digest, the plaintext goes to the renderer for its kind, and the resulting variant
 * is turned into JSON by the alternative it holds. Size checks come before the read and the digest
 * check before the rendering, so no parser sees content that does not match.
 */
#include "core/preview/preview.h"

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/vault/sealed_file.h"

namespace pendrel::preview {

Preview render_preview(attachments::PreviewKind kind, std::span<const std::uint8_t> plaintext) {
  switch (kind) {
    case attachments::PreviewKind::Text: {
      std::string text = decode_preview_text(plaintext);
      Cut cut = truncate_preview_text(text, kPreviewMaxTextChars);
      // Shortens the decoded string in place to the length of the cut, so it can be moved into the
      // result.
      if (cut.truncated) text.resize(cut.text.size());
      return TextPreview{std::move(text), cut.truncated};
    }
    case attachments::PreviewKind::Csv: {
      const std::string text = decode_preview_text(plaintext);
      // The delimiter is guessed on the decoded text, so UTF-16 input works as well.
      return build_table_preview(text, sniff_delimiter(text));
    }
    case attachments::PreviewKind::Docx:
      // Goes in undecoded, since a Word file is a zip archive.
      return render_docx_preview(plaintext);
  }
  throw AppError::validation("no preview for this file type");
}

Preview preview_job(vault::AttachmentBlobRef blob, attachments::PreviewKind kind) {
  if (blob.size > kPreviewMaxFileBytes) throw AppError::validation("file too large to preview");
  std::vector<std::uint8_t> plaintext;
  {
    // The inner scope closes the file before hashing and rendering start.
    vault::SealedFile file = vault::open_sealed_file(blob.path, std::move(blob.key));
    // The header's length, not the recorded size, bounds the read; a sealed file that claims
    // more than a preview may hold is refused before anything is decrypted.
    if (file.length() > static_cast<std::uint64_t>(kPreviewMaxFileBytes)) {
      throw AppError::validation("file too large to preview");
    }
    plaintext = vault::vault_read_range(file, 0, file.length());
  }
  if (util::to_hex(util::blake3(plaintext)) != blob.blake3) throw AppError::crypto();
  return render_preview(kind, plaintext);
}

nlohmann::ordered_json preview_to_json(const Preview& preview) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (const auto* text = std::get_if<TextPreview>(&preview)) {
    out["type"] = "text";
    out["text"] = text->text;
    out["truncated"] = text->truncated;
  } else if (const auto* table = std::get_if<TablePreview>(&preview)) {
    out["type"] = "table";
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& row : table->rows) rows.push_back(row);
    out["rows"] = std::move(rows);
    // A tab is spelled out as "tab"; other delimiters stand for themselves, such as ";".
    out["delimiter"] = table->delimiter == '\t' ? std::string("tab") : std::string(1, table->delimiter);
    out["total_rows"] = table->total_rows;
    out["truncated"] = table->truncated;
  } else {
    const auto& doc = std::get<DocxPreview>(preview);
    out["type"] = "document";
    out["blocks"] = docx_blocks_to_json(doc.blocks);
    out["truncated"] = doc.truncated;
  }
  return out;
}

}  // namespace pendrel::preview
