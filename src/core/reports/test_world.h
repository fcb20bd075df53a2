// Test helper: a fresh store with archives, cases, closed sessions, their lines and their
// corrections inserted directly, so that each test writes exactly the rows it is about.
#pragma once

#include <optional>
#include <string>

#include "core/db/local_indexes.h"
#include "core/work/test_store.h"

namespace pendrel::reports::test {

// The defaults agree with each other: 3600 s is 60 minutes, and 60 minutes at 10000 cents an hour
// is 10000 cents. Nothing here computes one from another, so a test that changes the minutes or
// the rate sets the amount as well.
struct NewSession {
  std::string id;
  std::string archive_id;
  std::string opened_at;
  std::int64_t duration_s = 3600;
  std::optional<std::string> currency = "USD";
  std::optional<std::string> case_id = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  // Stored only when `closed` is true; an open session gets NULL here and in closed_at.
  std::string close_reason = "user";
  bool closed = true;
  // The session's own snapshot (its first type), used when no line is reported.
  std::optional<std::string> type_id = "consultation";
  std::string pricing = "hourly";
  std::int64_t rate_cents = 10000;
  std::int64_t billed_minutes = 60;
  std::int64_t amount_cents = 10000;
};

// The helpers at the end fill this by position, so a member moved or inserted here shifts their
// values.
struct NewLine {
  std::optional<std::string> type_id;
  std::string name_es;
  std::string name_en;
  std::string pricing = "hourly";
  std::int64_t rate_cents = 0;
  std::int64_t billed_minutes = 0;
  std::int64_t amount_cents = 0;
};

class World : public work::test::Store {
 public:
  // Archives "A" and "B" and the profile row exist before a test adds anything, so a session can
  // name either archive at once.
  World() {
    db::install_local_indexes(db());  // as every open of the program makes them
    add_archive("A", "Ana Ruiz");
    add_archive("B", "Bravo LLC");
    exec("INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) VALUES "
         "('p', 'Lic. Ana Ruiz', 'ana@firm.es', 'Ruiz & Co', '12345', 'x', 'x')");
  }

  // ?3 is used twice, so the last heartbeat equals the opening time, and a closed session also
  // closes at that instant. The length of a session is therefore in `duration_s` alone, not in its
  // timestamps. The type names are fixed to the consultation's, whatever `type_id` says.
  void add_session(const NewSession& s) {
    db::Stmt stmt = db().prepare(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, "
        "revision_type_id, revision_type_name_es, revision_type_name_en, pricing, rate_cents, currency, "
        "duration_s, billed_minutes, amount_cents, summary, case_id) "
        "VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, 'Consulta', 'Consultation', ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    // The values follow the placeholder numbers ?1 to ?14, not the column list, which has more
    // columns than values.
    stmt.bind_all(s.id, s.archive_id, s.opened_at,
                  s.closed ? std::optional<std::string>(s.opened_at) : std::nullopt,
                  s.closed ? std::optional<std::string>(s.close_reason) : std::nullopt, s.type_id,
                  s.pricing, s.rate_cents, s.currency, s.duration_s, s.billed_minutes, s.amount_cents,
                  s.summary, s.case_id);
    stmt.run();
  }

  // The row id is built from the session and the position: session "s1" at position 2 gives
  // "s1-2". A position must not repeat within a session, or two lines would share an id.
  void add_line(const std::string& session_id, std::int64_t position, const NewLine& l) {
    db::Stmt stmt = db().prepare(
        "INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es, "
        "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents) "
        "VALUES (?1 || '-' || ?2, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    stmt.bind_all(session_id, position, l.type_id, l.name_es, l.name_en, l.pricing, l.rate_cents,
                  l.billed_minutes, l.amount_cents);
    stmt.run();
  }

  // `before` and `after` are stored as given, without a check that they are JSON.
  void add_revision(const std::string& id, const std::string& session_id, const std::string& edited_at,
                    const std::string& before, const std::string& after,
                    std::optional<std::string> reason = std::nullopt) {
    db::Stmt stmt = db().prepare(
        "INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json, reason) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    stmt.bind_all(id, session_id, edited_at, before, after, reason);
    stmt.run();
  }
};

// Lines of the seeded types of work.
inline NewLine consultation(std::int64_t minutes, std::int64_t amount, std::int64_t rate = 10000) {
  // The amount is the caller's and is not derived: 30 minutes at the default rate would be passed
  // as 5000.
  return NewLine{"consultation", "Consulta", "Consultation", "hourly", rate, minutes, amount};
}
inline NewLine drafting(std::int64_t minutes, std::int64_t amount, std::int64_t rate = 12000) {
  return NewLine{"drafting", "Redacción de documentos", "Document drafting", "hourly", rate, minutes, amount};
}
// A flat line has no minutes, and its rate is the amount itself.
inline NewLine admin(std::int64_t amount = 5000) {
  return NewLine{"admin", "Gestión administrativa", "Administrative task", "flat", amount, 0, amount};
}

}  // namespace pendrel::reports::test
