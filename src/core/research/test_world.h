// Test world of saved research: the archive test world with cases, saved items and a way to
// make every read fail once a change has committed.
#pragma once

#include <sqlite3.h>

#include <string>

#include "core/cases/test_world.h"
#include "core/research/items.h"
#include "core/research/save.h"

namespace pendrel::research::test {

// The failure switch works on the inherited connection db_ through two SQLite hooks that share the
// committed_ flag.
class World : public cases::test::World {
 protected:
  // The hooks hold the address of committed_. They are taken off here, while this object's members
  // still exist, because the base class is destroyed later and could otherwise use the connection
  // with a dangling pointer.
  ~World() { fail_reads_after_commit(false); }

  // Writes the row directly in SQL, so no log entry appears that a test counting entries would
  // have to allow for. The number is the caller's choice.
  std::string insert_case(const std::string& archive_id, int number, const std::string& title = "Case") {
    std::string id = util::new_id();
    db_.prepare(
          "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, '2026-01-01', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')")
        .bind_all(id, archive_id, number, title)
        .run();
    return id;
  }

  // Every field passes the save checks, so a test can spoil one of them and know the cause of an
  // error. The cluster id serves as the source id and appears again in the hit.
  static NewResearchItem opinion(const std::string& cluster_id, const std::string& title = "Smith v. Jones") {
    NewResearchItem item;
    item.source_id = cluster_id;
    item.title = title;
    item.citation = "123 F.3d 456";
    item.court = "Supreme Court";
    item.court_id = "scotus";
    item.date_filed = "2010-01-21";
    item.url = "/opinion/" + cluster_id + "/smith-v-jones/";
    item.kind = ResearchKind::Opinion;
    // The extra pair of braces makes "opinions" an array with one object. With a level less it
    // would become an object, and tests that read element 0 would break.
    item.content = {
        {"hit", {{"cluster_id", cluster_id}, {"case_name", title}, {"snippet", ""}}},
        {"opinions", {{{"id", "9001"}, {"kind", "lead"}, {"author", "Roberts"}, {"html", "<p id=\"op-a\">Held.</p>"},
                       {"pdf_path", nullptr}}}},
    };
    return item;
  }

  static NewResearchItem docket(const std::string& docket_id, const std::string& title = "Acme v. Bolt") {
    NewResearchItem item;
    item.source_id = docket_id;
    item.title = title;
    item.court = "D. Del.";
    item.docket_number = "1:20-cv-1";
    item.kind = ResearchKind::Docket;
    item.content = {{"hit",
                     {{"docket_id", docket_id},
                      {"case_name", title},
                      {"documents",
                       {{{"id", "1"}, {"document_number", "1"}, {"description", "Complaint"},
                         {"entry_date", "2020-01-02"}, {"available", true}, {"pdf_path", "recap/a.pdf"}}}}}}};
    return item;
  }

  // Calls save_research_item directly and not one of the two job functions, so the kind comes from
  // the item alone.
  ResearchItemDetail save(const std::string& archive_id, const NewResearchItem& item,
                          const std::optional<std::string>& case_id = std::nullopt,
                          std::optional<std::string> session = std::nullopt) {
    return save_research_item(access(std::move(session)), archive_id, case_id, item);
  }

  // From the next commit on, every statement that reads a research table fails to prepare: a
  // change is stored, and reading it back fails.
  void fail_reads_after_commit(bool on) {
    // Clearing the flag as well lets the switch be used again in the same test: the next round
    // denies nothing until a new commit.
    if (!on) {
      sqlite3_set_authorizer(db_.handle(), nullptr, nullptr);
      sqlite3_commit_hook(db_.handle(), nullptr, nullptr);
      committed_ = false;
      return;
    }
    // Any commit on the connection sets the flag, so switch this on right before the call under
    // test and after the setup writes. Returning 0 lets the commit go through; another value would
    // turn it into a rollback.
    sqlite3_commit_hook(
        db_.handle(),
        [](void* flag) {
          *static_cast<bool*>(flag) = true;
          return 0;
        },
        &committed_);
    // SQLite asks this callback while it prepares a statement, and a denial makes the preparation
    // fail. Only column reads of tables starting with "research_" are denied, so archives and the
    // event log stay readable.
    sqlite3_set_authorizer(
        db_.handle(),
        [](void* flag, int action, const char* table, const char*, const char*, const char*) {
          if (!*static_cast<bool*>(flag) || action != SQLITE_READ || table == nullptr) return SQLITE_OK;
          return std::string_view(table).starts_with("research_") ? SQLITE_DENY : SQLITE_OK;
        },
        &committed_);
  }

  bool committed_ = false;
};

}  // namespace pendrel::research::test
