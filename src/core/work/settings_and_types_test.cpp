/*
 * Runs the saving and reading of revision types and billing settings against a real migrated
 * database, and checks what is returned, stored and logged. Both saves check their input before
 * they ask for the connection, so bad input gives the same validation error on a locked state as
 * on an open one. Positions and event counts below rest on each test having a newly installed
 * store of its own.
 */
#include <gtest/gtest.h>

#include "core/settings/app_settings.h"
#include "core/work/billing_settings.h"
#include "core/work/revision_types.h"
#include "core/work/test_macros.h"
#include "core/work/test_store.h"

namespace pendrel::work {
namespace {

class SettingsAndTypesTest : public ::testing::Test {
 protected:
  test::Store store;
};

TEST_F(SettingsAndTypesTest, AFreshStoreHasTheEightInstalledTypesInOrder) {
  const auto types = query_revision_types(store.db(), false);
  std::vector<std::string> ids;
  for (const auto& t : types) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"consultation", "drafting", "review", "research", "meeting",
                                           "hearing", "admin", "no_charge"}));
  EXPECT_EQ(revision_type_to_json(types[0]).dump(),
            R"({"id":"consultation","name_es":"Consulta","name_en":"Consultation","pricing":"hourly",)"
            R"("rate_cents":0,"sort_order":1,"active":true})");
  EXPECT_EQ(types[6].pricing, billing::Pricing::Flat);
}

TEST_F(SettingsAndTypesTest, NewTypesGoAfterEveryTypeEvenAnInactiveOne) {
  // An empty id asks for a new type. Its place is one past the highest in use: 8 installed types
  // give 9.
  const auto first = save_revision_type(store.state(), {{}, " Mediación ", "Mediation", billing::Pricing::Hourly, 100, true});
  EXPECT_EQ(first.sort_order, 9);
  EXPECT_EQ(first.name_es, "Mediación");
  EXPECT_EQ(first.id.size(), 36u);
  // In a UUID's 8-4-4-4-12 layout, index 14 holds the version digit (8 + 1 + 4 + 1), so this is
  // version 7.
  EXPECT_EQ(first.id[14], '7');
  // Switched off, the type still holds place 9, so the next one gets 10; otherwise switching it on
  // again would leave two types at one place.
  save_revision_type(store.state(), {first.id, "Mediación", "Mediation", billing::Pricing::Hourly, 100, false});
  const auto second = save_revision_type(store.state(), {{}, "Otro", "Other", billing::Pricing::Flat, 0, true});
  EXPECT_EQ(second.sort_order, 10);
  EXPECT_EQ(query_revision_types(store.db(), false).size(), 9u);
  const auto all = query_revision_types(store.db(), true);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[8].id, first.id);
  EXPECT_FALSE(all[8].active);
}

TEST_F(SettingsAndTypesTest, SavingAnInstalledTypeKeepsItsPlaceAndLogsItsPricing) {
  store.set_clock("2026-02-01T08:00:00Z");
  const auto admin = save_revision_type(store.state(), {"admin", "Gestión administrativa", "Administrative task",
                                                        billing::Pricing::Flat, 2500, true});
  EXPECT_EQ(admin.rate_cents, 2500);
  EXPECT_EQ(admin.sort_order, 7);
  // No join condition is needed: t is held to one row, so there is one result row per logged
  // event, and the save above is the only event.
  db::Stmt stmt = store.db().prepare(
      "SELECT e.ref_id, e.payload, e.archive_id IS NULL, e.session_id IS NULL, t.updated_at, t.created_at <> t.updated_at "
      "FROM event_log e, revision_type t WHERE t.id = 'admin'");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_text(0), "admin");
  EXPECT_EQ(stmt.column_text(1), R"({"active":true,"pricing":"flat","rate_cents":2500})");
  EXPECT_EQ(stmt.column_int64(2), 1);
  EXPECT_EQ(stmt.column_int64(3), 1);
  EXPECT_EQ(stmt.column_text(4), "2026-02-01T08:00:00Z");
}

TEST_F(SettingsAndTypesTest, TypeInputIsCheckedBeforeTheStoreIsLookedAt) {
  // 100 characters but 200 bytes in UTF-8: a limit counted in bytes would refuse it.
  const std::string name_100 = [] {
    std::string s;
    for (int k = 0; k < 100; ++k) s += "ñ";
    return s;
  }();
  EXPECT_NO_THROW(save_revision_type(store.state(), {{}, name_100, "x", billing::Pricing::Hourly, 0, true}));
  EXPECT_NO_THROW(save_revision_type(store.state(), {{}, "x", "x", billing::Pricing::Hourly, 100000000, true}));
  struct Case {
    RevisionTypeInput input;
    std::string text;
  };
  // Rows with several faults pin the order of the checks: both names blank with rate -1 reports
  // name_es, name_en blank with -1 reports name_en, and the rate comes last. U+3000 is the
  // ideographic space, trimmed like any other white space.
  const Case cases[] = {
      {{{}, name_100 + "ñ", "x", billing::Pricing::Hourly, 0, true}, "name_es is too long"},
      {{{}, " \t", "", billing::Pricing::Hourly, -1, true}, "name_es is required"},
      {{{}, "x", "\u3000", billing::Pricing::Hourly, -1, true}, "name_en is required"},
      {{{}, "x", "x", billing::Pricing::Hourly, -1, true}, "rate out of range"},
      {{{}, "x", "x", billing::Pricing::Hourly, 100000001, true}, "rate out of range"},
  };
  // Taken after the two accepted saves; from here on no refusal may add an event.
  const auto events = store.events();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_VALIDATION(save_revision_type(store.state(), c.input), c.text);
    // The connection is null here, so Locked would come out if it were asked for before the input
    // was checked.
    EXPECT_VALIDATION(save_revision_type(store.locked_state(), c.input), c.text);
  }
  EXPECT_EQ(store.events(), events);
  EXPECT_APP_ERROR(save_revision_type(store.state(), {"missing", "x", "x", billing::Pricing::Hourly, 0, true}), NotFound);
  EXPECT_APP_ERROR(save_revision_type(store.locked_state(), {{}, "x", "x", billing::Pricing::Hourly, 0, true}), Locked);
  EXPECT_EQ(store.events(), events);
}

// Both new rows share place 1 with "Consulta". In bytes 'C' (0x43) comes before 'Z' (0x5A) and 'b'
// (0x62); an order that ignored case would put "beta" first.
TEST_F(SettingsAndTypesTest, EqualSortOrdersAreListedByTheSpanishNameInByteOrder) {
  store.exec("INSERT INTO revision_type (id, name_es, name_en, pricing, sort_order, created_at, updated_at) VALUES "
             "('z1', 'beta', 'b', 'hourly', 1, 'x', 'x'), ('z2', 'Zeta', 'z', 'hourly', 1, 'x', 'x')");
  const auto types = query_revision_types(store.db(), false);
  EXPECT_EQ(types[0].name_es, "Consulta");
  EXPECT_EQ(types[1].name_es, "Zeta");
  EXPECT_EQ(types[2].name_es, "beta");
}

TEST_F(SettingsAndTypesTest, SettingsReadAsStoredWithDefaultsForAbsentOrUnreadableValues) {
  EXPECT_EQ(billing_settings(store.db()), (BillingSettings{"USD", 6}));
  // Reading applies no range: 0, -3 and 500 come back as stored, although a save takes only 1 to
  // 60. Text that is not wholly an integer, or is too large for 64 bits, reads as 6.
  const struct {
    const char* stored;
    std::int64_t read;
  } increments[] = {{"15", 15}, {"+15", 15}, {"0", 0}, {"-3", -3}, {"500", 500}, {"abc", 6},
                    {"", 6},    {" 6", 6},   {"6.5", 6}, {"+", 6},  {"99999999999999999999", 6}};
  for (const auto& c : increments) {
    SCOPED_TRACE(c.stored);
    db::Stmt stmt = store.db().prepare("UPDATE app_setting SET value = ?1 WHERE key = 'billing_increment_minutes'");
    stmt.bind(1, c.stored);
    stmt.run();
    EXPECT_EQ(billing_settings(store.db()).increment_minutes, c.read);
  }
  store.exec("UPDATE app_setting SET value = 'usd' WHERE key = 'currency'");
  EXPECT_EQ(billing_settings(store.db()).currency, "usd");
  // With the rows gone, a save has to insert them, not just update: two rows stand afterwards.
  store.exec("DELETE FROM app_setting");
  EXPECT_EQ(billing_settings(store.db()), (BillingSettings{"USD", 6}));
  EXPECT_EQ(save_billing_settings(store.state(), "GBP", 10), (BillingSettings{"GBP", 10}));
  EXPECT_EQ(store.count("SELECT count(*) FROM app_setting"), 2);
}

TEST_F(SettingsAndTypesTest, SavingSettingsTrimsAndUpperCasesTheCurrencyAndLogsOnce) {
  EXPECT_EQ(save_billing_settings(store.state(), "  usd ", 15), (BillingSettings{"USD", 15}));
  EXPECT_EQ(settings::read_app_setting(store.db(), "billing_increment_minutes"), "15");
  db::Stmt stmt = store.db().prepare("SELECT payload FROM event_log WHERE kind = 'billing_settings_saved'");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_text(0), R"({"currency":"USD","increment_minutes":15})");
  // The bytes spell "ßx", two characters that upper-case to three letters, so the length is judged
  // after upper-casing. The increments 1 and 60 are the ends of the accepted range.
  EXPECT_EQ(save_billing_settings(store.state(), "\xC3\x9Fx", 1).currency, "SSX");
  EXPECT_EQ(save_billing_settings(store.state(), "eur", 60).currency, "EUR");
}

TEST_F(SettingsAndTypesTest, BadSettingsAreRefusedCurrencyFirstAndBeforeLocked) {
  // The row with "U" and 0 is wrong twice and reports the currency, so that check comes first.
  // "é€x" shows that three characters are not enough.
  const struct {
    const char* currency;
    std::int64_t increment;
    const char* text;
  } cases[] = {
      {"US", 6, "currency must be a 3-letter ISO code"},   {"USDX", 6, "currency must be a 3-letter ISO code"},
      {"U5D", 6, "currency must be a 3-letter ISO code"},  {"U$D", 6, "currency must be a 3-letter ISO code"},
      {"", 6, "currency must be a 3-letter ISO code"},     {"é€x", 6, "currency must be a 3-letter ISO code"},
      {"U", 0, "currency must be a 3-letter ISO code"},    {"USD", 0, "increment must be 1-60 minutes"},
      {"USD", 61, "increment must be 1-60 minutes"},       {"USD", -1, "increment must be 1-60 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.currency);
    EXPECT_VALIDATION(save_billing_settings(store.state(), c.currency, c.increment), c.text);
    EXPECT_VALIDATION(save_billing_settings(store.locked_state(), c.currency, c.increment), c.text);
  }
  EXPECT_EQ(store.events(), 0);
  EXPECT_APP_ERROR(save_billing_settings(store.locked_state(), "USD", 6), Locked);
}

}  // namespace
}  // namespace pendrel::work
