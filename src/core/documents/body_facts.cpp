#include "core/documents/body_facts.h"

#include <algorithm>
#include <charconv>

#include "core/db/local_indexes.h"
#include "core/documents/block_model.h"
#include "core/documents/document_search.h"
#include "core/search/fold.h"

namespace pendrel::documents {

BodyFacts body_facts_of(std::string_view body) {
  BodyFacts facts;
  if (std::optional<Blocks> blocks = read_stored_body(body)) {
    facts.folded_text = search::fold_for_search(blocks_to_plain_text(*blocks));
    facts.missing_fields = missing_field_labels(*blocks);
  }
  return facts;
}

std::string encode_field_labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) {
    out += std::to_string(label.size());
    out += ':';
    out += label;
  }
  return out;
}

std::vector<std::string> decode_field_labels(std::string_view text) {
  std::vector<std::string> out;
  // One allocation for the list: every label is at least its ':'.
  out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ':')));
  while (!text.empty()) {
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end == text.data() + text.size() || *end != ':') break;
    const std::size_t start = static_cast<std::size_t>(end - text.data()) + 1;
    if (size > text.size() - start) break;
    out.emplace_back(text.substr(start, size));
    text.remove_prefix(start + size);
  }
  return out;
}

namespace {

// The two rows of a document's facts, always written together, and the text's entry in the
// trigram index. The text row is changed in place, so it keeps its rowid, the index's key.
struct Writer {
  db::Db& db;
  db::Stmt facts;
  db::Stmt text;
  explicit Writer(db::Db& db)
      : db(db),
        facts(db.prepare(
            "INSERT OR REPLACE INTO document_body_facts (document_id, version, missing_fields) VALUES (?1, ?2, ?3)")),
        text(db.prepare(
            "INSERT INTO document_body_text (document_id, folded_text) VALUES (?1, ?2)\n"
            "  ON CONFLICT (document_id) DO UPDATE SET folded_text = excluded.folded_text RETURNING rowid")) {}

  // Answers the bytes of text indexed.
  std::size_t write(std::string_view document_id, const BodyFacts& body) {
    facts.reset();
    facts.bind_all(document_id, kBodyFactsVersion, encode_field_labels(body.missing_fields));
    facts.run();
    text.reset();
    text.bind_all(document_id, body.folded_text);
    if (!text.step()) throw db::Error(1, 1, "the text row of a document was not written");
    const std::int64_t rowid = text.column_int64(0);
    text.reset();
    return db::index_document_body_text(db, rowid);
  }
};

// Runs `write` inside a transaction of its own unless the caller holds one.
template <class F>
void in_transaction(db::Db& db, F&& write) {
  if (db.in_transaction()) {
    write();
    return;
  }
  db::Tx tx(db);
  write();
  tx.commit();
}

// The live documents (of one archive, when given) without facts of the current version or
// without a text row. The ids come from the columns local_document_list_idx holds, so that no
// row's long body is walked for the columns stored after it.
std::vector<std::string> documents_without_facts(db::Db& db, const std::optional<std::string>& archive_id) {
  std::vector<std::string> ids;
  db::Stmt rows = db.prepare(
      "SELECT d.id FROM document d\n"
      "  LEFT JOIN document_body_facts f ON f.document_id = d.id AND f.version = ?1\n"
      "  LEFT JOIN document_body_text t ON t.document_id = d.id\n"
      "  WHERE d.deleted_at IS NULL AND (f.document_id IS NULL OR t.document_id IS NULL)\n"
      "    AND (?2 IS NULL OR d.archive_id = ?2)");
  rows.bind(1, kBodyFactsVersion).bind(2, archive_id);
  while (rows.step()) ids.push_back(rows.shown_text(0));
  return ids;
}

}  // namespace

void store_body_facts(db::Db& db, std::string_view document_id, const BodyFacts& facts) {
  Writer(db).write(document_id, facts);
}

std::size_t fill_body_facts(db::Db& db, const std::optional<std::string>& archive_id) {
  // The ids first, then the bodies of those without facts, by id.
  const std::vector<std::string> ids = documents_without_facts(db, archive_id);
  if (ids.empty()) return 0;
  db::Stmt body = db.prepare("SELECT body_json FROM document WHERE id = ?1");
  Writer writer(db);
  in_transaction(db, [&] {
    for (const std::string& id : ids) {
      body.reset();
      body.bind(1, id);
      if (body.step()) writer.write(id, body_facts_of(body.shown_text_view(0)));
    }
  });
  body.reset();
  return ids.size();
}

BodyUpkeep BodyUpkeep::find(db::Db& db) {
  BodyUpkeep upkeep;
  upkeep.documents_ = documents_without_facts(db, std::nullopt);
  upkeep.texts_ = db::document_texts_out_of_step(db);
  return upkeep;
}

void BodyUpkeep::work_out_body() {
  if (has_body_to_work_out()) large_->facts = body_facts_of(large_->body);
}

std::size_t BodyUpkeep::put_large_body(db::Db& db) {
  LargeBody large = std::move(*large_);
  large_.reset();
  // A save meanwhile wrote facts of its own, a merge or a deletion changed what the body read
  // stands for: then the body worked out is not the document's, and nothing is written (a body
  // changed without facts is left to the upkeep that the change starts).
  db::Stmt same = db.prepare(
      "SELECT 1 FROM document d WHERE d.id = ?1 AND d.deleted_at IS NULL AND d.body_json = ?2\n"
      "  AND NOT EXISTS (SELECT 1 FROM document_body_facts f JOIN document_body_text t ON t.document_id = f.document_id\n"
      "    WHERE f.document_id = ?1 AND f.version = ?3)");
  same.bind_all(large.document_id, large.body, kBodyFactsVersion);
  const bool unchanged = same.step();
  same.reset();
  if (!unchanged) return 0;
  return Writer(db).write(large.document_id, *large.facts);
}

void BodyUpkeep::run(db::Db& db, std::chrono::steady_clock::duration budget) {
  held_bytes_ = 0;
  if (finished() || has_body_to_work_out()) return;
  if (done_ == total()) {
    // A part of its own: at a large store it costs about what one part may.
    prepare_document_search(db);
    search_ready_ = true;
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + budget;
  const std::size_t last = std::min(total(), done_ + part_size_);
  std::size_t at = done_;
  in_transaction(db, [&] {
    if (large_) {
      held_bytes_ += put_large_body(db);
      ++at;
    }
    db::Stmt has_facts = db.prepare(
        "SELECT 1 FROM document_body_facts f JOIN document_body_text t ON t.document_id = f.document_id\n"
        "  WHERE f.document_id = ?1 AND f.version = ?2");
    db::Stmt body = db.prepare("SELECT body_json FROM document WHERE id = ?1 AND deleted_at IS NULL");
    // In step: an entry as this program writes it, of a row that is there.
    db::Stmt in_step = db.prepare(
        "SELECT 1 FROM document_body_trigram_rows r JOIN document_body_text t ON t.rowid = r.text_rowid\n"
        "  WHERE r.text_rowid = ?1 AND r.current IN (?2, ?3)");
    Writer writer(db);
    // The first item always, the others while the budget of time and of bytes lasts.
    while (at < last &&
           (at == done_ || (held_bytes_ < kHeldBodyBytes && std::chrono::steady_clock::now() < deadline))) {
      if (at < documents_.size()) {
        const std::string& id = documents_[at];
        has_facts.reset();
        has_facts.bind_all(id, kBodyFactsVersion);
        if (!has_facts.step()) {
          body.reset();
          body.bind(1, id);
          if (body.step()) {
            const std::string_view stored = body.shown_text_view(0);
            if (stored.size() > kHeldBodyBytes) {
              large_ = LargeBody{id, std::string(stored), std::nullopt};
              break;
            }
            // One that would take the part past its bytes waits for the next.
            if (at != done_ && held_bytes_ + stored.size() > kHeldBodyBytes) break;
            held_bytes_ += stored.size();
            held_bytes_ += writer.write(id, body_facts_of(stored));
          }
        }
      } else {
        const std::int64_t rowid = texts_[at - documents_.size()];
        in_step.reset();
        in_step.bind_all(rowid, db::kTrigramEntryWithEndMark, db::kTrigramEntryLeftOut);
        if (!in_step.step()) {
          in_step.reset();
          held_bytes_ += db::index_document_body_text(db, rowid);
        }
      }
      ++at;
    }
    has_facts.reset();
    body.reset();
    in_step.reset();
  });
  // The next part's size from this one's time, its commit included (the flush of what it wrote
  // is the larger share once the machine's disk is busy): as many items as fit three quarters of
  // the budget at this part's pace, and no more than twice this part's items, so that one quick
  // part does not let the next grow past what its commit can flush in time.
  const std::size_t items = at - done_;
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double target = std::chrono::duration<double>(budget).count() * 3 / 4;
  std::size_t next = 2 * items;
  if (took > 0) next = std::min(next, static_cast<std::size_t>(static_cast<double>(items) * target / took));
  part_size_ = std::max<std::size_t>(1, next);
  done_ = at;
}

std::vector<std::optional<BodyFacts>> recover_body_facts_within(db::Db& db, const std::vector<std::string>& ids,
                                                                std::size_t body_bytes) {
  std::vector<std::optional<BodyFacts>> out;
  out.reserve(ids.size());
  // The size first, read without the body's pages, so that a body left out is not read either.
  db::Stmt size = db.prepare("SELECT octet_length(body_json) FROM document WHERE id = ?1");
  db::Stmt body = db.prepare("SELECT body_json FROM document WHERE id = ?1");
  std::size_t left = body_bytes;
  for (const std::string& id : ids) {
    size.reset();
    size.bind(1, id);
    if (size.step() && static_cast<std::uint64_t>(size.column_int64(0)) > left) {
      out.emplace_back(std::nullopt);
      continue;
    }
    body.reset();
    body.bind(1, id);
    if (!body.step()) {
      out.emplace_back(BodyFacts{});
      continue;
    }
    const std::string_view stored = body.shown_text_view(0);
    if (stored.size() > left) {
      out.emplace_back(std::nullopt);
      continue;
    }
    left -= stored.size();
    out.emplace_back(body_facts_of(stored));
  }
  size.reset();
  body.reset();
  try {
    Writer writer(db);
    in_transaction(db, [&] {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (out[i]) writer.write(ids[i], *out[i]);
      }
    });
  } catch (const db::Error&) {
    // Answered all the same; the rows are worked out again by the next call.
  }
  return out;
}

}  // namespace pendrel::documents
