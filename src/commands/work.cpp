// The commands of work sessions and billing: opening an archive's session, heartbeats, the
// types of work, the billing settings, the close preview and the closing, the close of the window
// without billing, the sessions of an archive and the corrections of closed sessions.
#include <fmt/format.h>

#include "commands/command_table.h"
#include "commands/json_list.h"
#include "core/session_edits/session_edits.h"
#include "core/work/billing_settings.h"
#include "core/work/close.h"
#include "core/work/open_session.h"
#include "core/work/revision_types.h"

namespace pendrel::commands {

namespace {

using json = nlohmann::ordered_json;
// Arguments are read where the dispatcher parsed them: converting one to another JSON type
// would copy it, recursively.
using ArgJson = nlohmann::json;

// The state's slots as the work code takes them; valid while `record`'s lock is held.
work::WorkState work_state(app::StateRecord& record) {
  // A database that is not open becomes a null pointer here, not a refusal, so the work functions
  // meet that case themselves. The session id goes by address: they work on the state's own
  // current session, not on a copy.
  return work::WorkState{record.open_db ? &record.open_db->db : nullptr, &record.open_session_id,
                         record.clock, record.data_dir};
}

// Hands back the same reference, so callers can go on reading members in place; it lives no longer
// than the argument it came from.
const ArgJson& require_object(const ArgJson& value) {
  if (!value.is_object()) {
    throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected a map");
  }
  return value;
}

// A required member of a record argument.
template <typename T>
T member(const ArgJson& object, const char* name) {
  // A member present as null is not missing here: it goes on to the converter of T, and that of
  // Pricing, for one, refuses null as not being a string.
  auto it = object.find(name);
  if (it == object.end()) throw ArgTypeError(fmt::format("missing field `{}`", name));
  // The converter is chosen by T, so records nest: a member of type Pricing or a vector of
  // LineEdit is read by its own specialization.
  return ArgConvert<T>::from(*it);
}

// An optional member: missing or null is none.
template <typename T>
std::optional<T> optional_member(const ArgJson& object, const char* name) {
  auto it = object.find(name);
  // The test for the end comes first, because the iterator may be dereferenced only when something
  // was found.
  if (it == object.end() || it->is_null()) return std::nullopt;
  // Only absence and null count as none. A value of the wrong type still goes to the converter and
  // can be refused there.
  return ArgConvert<T>::from(*it);
}

}  // namespace

// Reads the way a type of work is priced from its name. Like the specializations below, it has to
// be declared before the first use that would instantiate ArgConvert for its type, so keep them
// above register_work_commands.
template <>
struct ArgConvert<billing::Pricing> {
  static billing::Pricing from(const ArgJson& value) {
    if (!value.is_string()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected a string");
    }
    const auto text = value.get<std::string>();
    // The text is matched as sent, without folding case: `Flat` falls through to the refusal
    // below, which quotes it back.
    if (auto pricing = billing::parse_pricing(text)) return *pricing;
    throw ArgTypeError(fmt::format("unknown variant `{}`, expected one of `hourly`, `flat`", text));
  }
};

// One type of work chosen at closing. The minutes may be left out; they then stay empty for the
// closing to settle, which is how a line can name nothing but its type.
template <>
struct ArgConvert<billing::CloseLine> {
  static billing::CloseLine from(const ArgJson& value) {
    const ArgJson& object = require_object(value);
    billing::CloseLine line;
    line.revision_type_id = member<std::string>(object, "revision_type_id");
    line.billed_minutes = optional_member<std::int64_t>(object, "billed_minutes");
    return line;
  }
};

// The form of a type of work to save. Members are read in the order written, so the first one
// missing or malformed is the one the refusal names. Members not read here, such as a
// `sort_order`, are ignored and not refused.
template <>
struct ArgConvert<work::RevisionTypeInput> {
  static work::RevisionTypeInput from(const ArgJson& value) {
    const ArgJson& object = require_object(value);
    work::RevisionTypeInput input;
    // Without an id the input describes a new type; with one it means an existing type, and saving
    // fails if there is none.
    input.id = optional_member<std::string>(object, "id");
    input.name_es = member<std::string>(object, "name_es");
    input.name_en = member<std::string>(object, "name_en");
    input.pricing = member<billing::Pricing>(object, "pricing");
    input.rate_cents = member<std::int64_t>(object, "rate_cents");
    input.active = member<bool>(object, "active");
    return input;
  }
};

// Checks shape only, not values: a currency of `U` with an increment of 0 converts, and
// save_billing_settings refuses it later.
template <>
struct ArgConvert<work::BillingSettings> {
  static work::BillingSettings from(const ArgJson& value) {
    const ArgJson& object = require_object(value);
    // Braced initialization evaluates left to right, so a missing currency is reported before a
    // missing increment.
    return work::BillingSettings{member<std::string>(object, "currency"),
                                 member<std::int64_t>(object, "increment_minutes")};
  }
};

// A corrected line of a closed session. Unlike CloseLine, it must state both minutes and amount,
// so nothing is left to be calculated from a rate.
template <>
struct ArgConvert<session_edits::LineEdit> {
  static session_edits::LineEdit from(const ArgJson& value) {
    const ArgJson& object = require_object(value);
    return session_edits::LineEdit{member<std::string>(object, "revision_type_id"),
                                   member<std::int64_t>(object, "billed_minutes"),
                                   member<std::int64_t>(object, "amount_cents")};
  }
};

// A whole correction: the lines are required, while summary and reason may be absent or null. An
// empty list of lines passes here, as its length is not this converter's concern.
template <>
struct ArgConvert<session_edits::SessionEdit> {
  static session_edits::SessionEdit from(const ArgJson& value) {
    const ArgJson& object = require_object(value);
    session_edits::SessionEdit edit;
    edit.lines = member<std::vector<session_edits::LineEdit>>(object, "lines");
    edit.summary = optional_member<std::string>(object, "summary");
    edit.reason = optional_member<std::string>(object, "reason");
    return edit;
  }
};

// Each command has two stages. The outer function converts the arguments at once and throws before
// any lock is taken; the job it returns owns copies of the values and of the state handle, so it
// does not depend on `s` or `args` when it runs. The job then holds the lock until its answer has
// been built as JSON, because WorkState points into the locked record.
void register_work_commands(CommandTable& table) {
  table.add_job("open_archive", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id] {
      auto guard = state.lock();
      return work::open_session_to_json(work::open_archive(work_state(*guard), id));
    };
  });

  table.add_job("current_session", [](app::Services& s, const Args&) -> Job {
    return [state = s.state] {
      auto guard = state.lock();
      auto open = work::find_open_session(work_state(*guard));
      // Written as json, not a bare nullptr: both returns of this lambda must have the same type
      // for its result to be deduced.
      if (!open) return json(nullptr);
      // Open when this computer took the folder over: it was the other computer's session.
      if (open->orphaned && !open->left_unbilled_at) open->left_open_on = guard->taken_over_from;
      return work::open_session_to_json(*open);
    };
  });

  table.add_job("heartbeat", [](app::Services& s, const Args&) -> Job {
    return [state = s.state] {
      auto guard = state.lock();
      // Takes the whole state and not open_db(), so a beat while the database is locked is
      // answered with null instead of an error.
      work::heartbeat(work_state(*guard));
      return json(nullptr);
    };
  });

  table.add_job("list_revision_types", [](app::Services& s, const Args& args) -> Job {
    auto include_inactive = args.get<bool>("includeInactive");
    return [state = s.state, include_inactive] {
      auto guard = state.lock();
      // open_db() turns the null pointer of a locked database into the `locked` error before the
      // query runs.
      auto types = work::query_revision_types(work_state(*guard).open_db(), include_inactive);
      return json_list(types, work::revision_type_to_json);
    };
  });

  table.add_job("save_revision_type", [](app::Services& s, const Args& args) -> Job {
    auto input = args.get<work::RevisionTypeInput>("input");
    return [state = s.state, input] {
      auto guard = state.lock();
      return work::revision_type_to_json(work::save_revision_type(work_state(*guard), input));
    };
  });

  table.add_job("get_billing_settings", [](app::Services& s, const Args&) -> Job {
    return [state = s.state] {
      auto guard = state.lock();
      return work::billing_settings_to_json(work::billing_settings(work_state(*guard).open_db()));
    };
  });

  table.add_job("save_billing_settings", [](app::Services& s, const Args& args) -> Job {
    auto settings = args.get<work::BillingSettings>("settings");
    return [state = s.state, settings] {
      auto guard = state.lock();
      // Answers with what was stored, not with what was sent: " eur" comes back as "EUR".
      return work::billing_settings_to_json(
          work::save_billing_settings(work_state(*guard), settings.currency, settings.increment_minutes));
    };
  });

  table.add_job("close_preview", [](app::Services& s, const Args& args) -> Job {
    auto session_id = args.get<std::string>("sessionId");
    return [state = s.state, session_id] {
      auto guard = state.lock();
      return work::close_preview_to_json(work::close_preview(work_state(*guard), session_id));
    };
  });

  table.add_job("close_session", [](app::Services& s, const Args& args) -> Job {
    auto session_id = args.get<std::string>("sessionId");
    // An empty list converts without complaint; close_session is what refuses it, as a validation
    // error and not as malformed arguments.
    auto lines = args.get<std::vector<billing::CloseLine>>("lines");
    auto summary = args.get_optional<std::string>("summary");
    auto case_id = args.get_optional<std::string>("caseId");
    return [state = s.state, session_id, lines, summary, case_id] {
      auto guard = state.lock();
      return work::session_to_json(
          work::close_session(work_state(*guard), session_id, lines, summary, case_id));
    };
  });

  table.add_job("leave_session_unbilled", [](app::Services& s, const Args& args) -> Job {
    auto session_id = args.get<std::string>("sessionId");
    return [state = s.state, session_id] {
      auto guard = state.lock();
      return work::left_unbilled_to_json(work::leave_unbilled(work_state(*guard), session_id));
    };
  });

  table.add_job("list_sessions", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    return [state = s.state, archive_id] {
      auto guard = state.lock();
      auto sessions = work::list_sessions_of_archive(work_state(*guard).open_db(), archive_id);
      return json_list(sessions, work::session_to_json);
    };
  });

  table.add_job("edit_session", [](app::Services& s, const Args& args) -> Job {
    auto session_id = args.get<std::string>("sessionId");
    auto edit = args.get<session_edits::SessionEdit>("edit");
    return [state = s.state, session_id, edit] {
      auto guard = state.lock();
      return work::session_to_json(
          session_edits::edit_session(work_state(*guard), session_id, edit));
    };
  });

  table.add_job("set_session_amounts", [](app::Services& s, const Args& args) -> Job {
    auto session_id = args.get<std::string>("sessionId");
    // Amounts alone, one per line of the session, with no type ids. Fractions such as 1.5 are
    // refused here, but a negative number is a valid integer and goes on to set_session_amounts.
    auto amounts = args.get<std::vector<std::int64_t>>("amountsCents");
    auto reason = args.get_optional<std::string>("reason");
    return [state = s.state, session_id, amounts, reason] {
      auto guard = state.lock();
      return work::session_to_json(
          session_edits::set_session_amounts(work_state(*guard), session_id, amounts, reason));
    };
  });

  table.add_job("session_revisions", [](app::Services& s, const Args& args) -> Job {
    auto session_id = args.get<std::string>("sessionId");
    return [state = s.state, session_id] {
      auto guard = state.lock();
      auto revisions =
          session_edits::list_session_revisions(work_state(*guard).open_db(), session_id);
      return json_list(revisions, session_edits::session_revision_to_json);
    };
  });
}

}  // namespace pendrel::commands
