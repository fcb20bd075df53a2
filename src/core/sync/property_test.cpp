// Random edits on two computers, exchanged in random order, end in the same data on both.
#include <gtest/gtest.h>

#include <random>

#include "core/eventlog/verify.h"
#include "core/sync/test_world.h"

namespace pendrel::sync::test {
namespace {

// One random generator makes the choices, so with one standard library a seed replays the same
// run. The clock, the id counter and the list of steps are shared by both computers and start
// afresh with each seed.
class Convergence : public SyncWorld {
 protected:
  std::mt19937 rng_;
  int tick_ = 0;
  // Shared by both computers, so no id is made twice within a seed.
  int made_ = 0;
  std::string steps_;  // what happened, shown when the folders differ

  // From 0 to n - 1; n must be at least 1. pick(2) serves as a coin toss.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Versions advance; now and then two edits share one, so the tie rule decides.
  std::string next_time() {
    // The first call must advance. After that one call in five, on average, repeats the time of
    // the edit before it, whichever computer made that one.
    if (tick_ == 0 || pick(5) != 0) ++tick_;
    char text[32];
    // Second 40 gives 2026-02-01T00:00:40Z. A seed has 40 steps with at most one time each, so the
    // texts keep one width.
    std::snprintf(text, sizeof text, "2026-02-01T%02d:%02d:%02dZ", tick_ / 3600, tick_ / 60 % 60, tick_ % 60);
    return text;
  }

  void exec(Folder& f, const std::string& sql) {
    steps_ += f.device + ": " + sql + "\n";
    f.exec(sql);
  }

  // Either computer changes any field of the shared rows, adds notes, cases and log entries.
  void edit(Folder& f) {
    // All four values are drawn even where the chosen edit uses fewer. Adding, removing or moving
    // a draw changes what every seed does from there on.
    const std::string t = next_time();
    const std::string arc = pick(2) ? "'arc1'" : "'arc2'";
    // So few words, notes and archives make both computers hit the same field often, at times with
    // the same value.
    const std::string word = "'v" + std::to_string(pick(4)) + "'";
    const std::string note = "'note-" + std::to_string(pick(2)) + "'";
    switch (pick(8)) {
      case 0:
        exec(f, "UPDATE archive SET " + std::string(pick(2) ? "display_name" : "reference") + " = " + word +
                ", updated_at = '" + t + "' WHERE id = " + arc);
        break;
      case 1:
        exec(f, "UPDATE note SET body = " + word + ", updated_at = '" + t + "' WHERE id = " + note);
        break;
      case 2:
        // A note already deleted here keeps its first deletion time, though the other computer may
        // have set a different one.
        exec(f, "UPDATE note SET deleted_at = '" + t + "', updated_at = '" + t + "' WHERE id = " + note +
                " AND deleted_at IS NULL");
        break;
      case 3:
        exec(f, "UPDATE revision_type SET rate_cents = " + std::to_string(pick(3) * 7) + ", updated_at = '" + t +
                "' WHERE id = 'consultation'");
        break;
      case 4:
        exec(f, "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('" + f.device + "-" +
                std::to_string(++made_) + "', " + arc + ", " + word + ", '" + t + "', '" + t + "')");
        break;
      case 5:
        if (pick(3) == 0) {
          // Deleted outright: the tombstone carries the real time, so some edits (in 2099) are
          // later than the deletion and others (in 2026) earlier.
          exec(f, "DELETE FROM archive_field_value WHERE archive_id = " + arc + " AND key = 'k" + std::to_string(pick(2)) + "'");
          break;
        }
        // Half of these edits move to 2099 by swapping the year: 2026-02-01T00:00:09Z becomes
        // 2099-02-01T00:00:09Z.
        exec(f, "INSERT INTO archive_field_value (archive_id, key, value, updated_at) VALUES (" + arc + ", 'k" +
                std::to_string(pick(2)) + "', " + word + ", '" + (pick(2) ? t : "2099" + t.substr(4)) +
                "') ON CONFLICT (archive_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
        break;
      case 6:
        // The next number is read locally, so both computers can give one number to different
        // cases while apart. An archive without cases starts at 1, because max() over no rows is
        // NULL.
        exec(f, "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) SELECT '" +
                f.device + "-case-" + std::to_string(++made_) + "', " + arc + ", coalesce(max(number), 0) + 1, " +
                word + ", '2026-02-01', '" + t + "', '" + t + "' FROM legal_case WHERE archive_id = " + arc);
        break;
      default:
        steps_ += f.device + ": log " + t + "\n";
        f.log(t, "note_revised", "arc1");
        break;
    }
  }

  // a's change set is built, then b's arrives at a while a's is still on its way.
  void crossing(Folder& x, Folder& y) {
    std::optional<BuiltChangeSet> built = build(x);
    if (!built) return;
    // The copy lets y import x's change set after the send the other way has run.
    const fs::path held = x.data() / "held.changes";
    fs::copy_file(built->path, held, fs::copy_options::overwrite_existing);
    send(y, x);
    import_file(y, held, ++seq_);
    // Marked as uploaded only now, and only up to the point taken at building, so y's rows were
    // merged while x's own were still unconfirmed.
    finish_change_set_upload(&x.db, built->upto);
  }
};

TEST_F(Convergence, RandomEditsExchangedInRandomOrderConverge) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    rng_.seed(seed);
    // Both folders are destroyed and built again in the same storage, so every seed starts from
    // new ones while a_ and b_ stay valid names.
    a_.~Folder();
    new (&a_) Folder();
    b_.~Folder();
    new (&b_) Folder();
    tick_ = 0;
    made_ = 0;
    steps_.clear();
    make_pair([](Folder& f) {
      f.exec(R"sql(
        INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES
          ('arc1', 'person', 'Uno', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'),
          ('arc2', 'entity', 'Dos', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
        INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES
          ('note-0', 'arc1', 'n0', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'),
          ('note-1', 'arc2', 'n1', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
      )sql");
    });
    for (int step = 0; step < 40; ++step) {
      Folder& x = pick(2) ? a_ : b_;
      Folder& y = &x == &a_ ? b_ : a_;
      // On average seven steps in ten edit, two send and one crosses.
      const int what = pick(10);
      if (what < 7) {
        edit(x);
      } else if (what < 9) {
        steps_ += "send " + x.device + "\n";
        send(x, y);
      } else {
        steps_ += "crossing from " + x.device + "\n";
        crossing(x, y);
      }
    }
    // Exchanges until neither computer has anything left to send.
    int rounds = 0;
    // While a has something to send, b does not send in that round; the loop ends once both answer
    // empty. Reaching 8 means the computers keep sending changes back and forth.
    for (; rounds < 8 && (send(a_, b_) || send(b_, a_)); ++rounds) {
    }
    EXPECT_LT(rounds, 8);
    EXPECT_EQ(a_.dump(), b_.dump());
    std::vector<std::string> la = a_.log_entries(), lb = b_.log_entries();
    // Each computer adds the other's entries at different points of its own log, so only the sets
    // can be equal, not the order.
    std::sort(la.begin(), la.end());
    std::sort(lb.begin(), lb.end());
    EXPECT_EQ(la, lb);
    EXPECT_TRUE(eventlog::verify_log(a_.db).ok);
    EXPECT_TRUE(eventlog::verify_log(b_.db).ok);
    if (HasFailure()) {
      // The steps of the first failing seed are printed and the remaining seeds are left out.
      ADD_FAILURE() << steps_;
      break;
    }
  }
}

}  // namespace
}  // namespace pendrel::sync::test
