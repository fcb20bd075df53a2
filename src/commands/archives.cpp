// The commands of client archives, their notes and their cases: creating, reading, changing,
// listing and deleting archives, the archive photo, notes with their revisions, and cases with
// their status history. Each job holds the state lock for its whole work; the rules live in
// src/core/cases.
#include <filesystem>

#include "app/access.h"
#include "commands/command_table.h"
#include "commands/json_list.h"
#include "core/cases/archive_delete.h"
#include "core/cases/archive_list.h"
#include "core/cases/archive_photo.h"
#include "core/cases/archives.h"
#include "core/cases/cases.h"
#include "core/cases/notes.h"
#include "core/keys/database.h"
#include "core/search/case_filter.h"
#include "core/util/app_error.h"

namespace pendrel::commands {

// The record arguments, read by their exact snake_case member names.
template <>
struct ArgConvert<cases::ArchiveInput> {
  // The reader's invalid_argument becomes an ArgTypeError, so a bad record is refused as a wrong
  // argument. As args.get runs while the job is being built, this happens before any lock is
  // taken.
  static cases::ArchiveInput from(const nlohmann::json& value) {
    try {
      return cases::read_archive_input(value);
    } catch (const std::invalid_argument& e) {
      throw ArgTypeError(e.what());
    }
  }
};

template <>
struct ArgConvert<cases::CaseInput> {
  // Works as for ArchiveInput: a missing member or an unknown status is reported as an argument
  // error, before the job exists.
  static cases::CaseInput from(const nlohmann::json& value) {
    try {
      return cases::read_case_input(value);
    } catch (const std::invalid_argument& e) {
      throw ArgTypeError(e.what());
    }
  }
};

template <>
struct ArgConvert<cases::ArchiveKind> {
  // Only the exact lower-case names pass: "person" gives a kind, while "Person" is refused as an
  // unknown variant.
  static cases::ArchiveKind from(const nlohmann::json& value) {
    // Checked first because get<std::string>() on a number or an object would throw the JSON
    // library's own type error instead of an ArgTypeError.
    if (!value.is_string()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected `person` or `entity`");
    }
    auto kind = cases::parse_archive_kind(value.get<std::string>());
    if (!kind) {
      throw ArgTypeError("unknown variant `" + value.get<std::string>() + "`, expected `person` or `entity`");
    }
    return *kind;
  }
};

namespace {

using json = nlohmann::ordered_json;

// Each command has two stages. The outer function reads the arguments and may refuse them; the job
// it returns does the work under the lock. Jobs capture by value, so they own their arguments and
// do not refer back to the Args they came from.
void register_archive_commands(CommandTable& table) {
  table.add_job("create_archive", [](app::Services& s, const Args& args) -> Job {
    auto input = args.get<cases::ArchiveInput>("input");
    return [state = s.state, input = std::move(input)] {
      auto guard = state.lock();
      // The answer is turned into JSON while the guard is still held, since the guard is released
      // only after the return value is built. Changes are given the access object itself, whereas
      // reads go through its open().
      return json(cases::archive_to_json(cases::create_archive(app::access_of(*guard), input)));
    };
  });

  table.add_job("get_archive", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      return json(cases::archive_to_json(cases::read_archive(app::access_of(*guard).open(), id)));
    };
  });

  table.add_job("update_archive", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto input = args.get<cases::ArchiveInput>("input");
    return [state = s.state, id = std::move(id), input = std::move(input)] {
      auto guard = state.lock();
      return json(cases::archive_to_json(cases::update_archive(app::access_of(*guard), id, input)));
    };
  });

  // query (text or null), kind ("person", "entity" or null). The home screen's list, which
  // runs to thousands of rows: written straight to its text, after the lock is let go.
  table.add_job("list_archives", [](app::Services& s, const Args& args) -> Job {
    // A null or absent query or kind arrives as an empty optional and means no filter; a kind that
    // is present must still be a valid one.
    auto query = args.get_optional<std::string>("query");
    auto kind = args.get_optional<cases::ArchiveKind>("kind");
    // The return type is spelled out because this job answers with ready JSON text instead of a
    // JSON value.
    return [state = s.state, query = std::move(query), kind]() -> JobResult {
      // Declared outside the locked block so that the rows outlive the guard. They are plain
      // results by then, and writing thousands of them as text does not hold up other commands.
      std::vector<cases::ArchiveSummary> list;
      {
        auto guard = state.lock();
        list = cases::list_archives(app::access_of(*guard).open(), query, kind);
      }
      return JsonText(cases::archive_summaries_json_text(list));
    };
  });

  // ids (1 to 1000 texts), password: the number of archives deleted.
  table.add_job("delete_archives", [](app::Services& s, const Args& args) -> Job {
    auto ids = args.get<std::vector<std::string>>("ids");
    auto password = args.get<std::string>("password");
    return [state = s.state, ids = std::move(ids), password = std::move(password)] {
      auto guard = state.lock();
      // The path is built under the lock, from the data folder of the state being changed. The
      // password is checked against this key file, so a wrong one deletes nothing.
      std::filesystem::path key_file = guard->data_dir / std::string(keys::kKeyFileName);
      return json(cases::delete_archives(app::access_of(*guard), key_file, ids, password));
    };
  });

  // archiveId: "data:<mime>;base64,..." or null.
  table.add_job("archive_photo", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    return [state = s.state, archive_id = std::move(archive_id)] {
      // Only the read needs the lock; the base64 text is made from the bytes afterwards. An
      // archive without a picture and an unknown id both answer null.
      std::optional<cases::PhotoBytes> photo;
      {
        auto guard = state.lock();
        photo = cases::read_archive_photo(app::access_of(*guard).open(), archive_id);
      }
      return photo ? json(cases::photo_data_url(*photo)) : json(nullptr);
    };
  });

  // archiveId, photo (base64 text; null or absent removes the picture). The text is decoded
  // here, before the job, so a malformed picture needs neither the data nor a session.
  table.add_job("set_archive_photo", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto text = args.get_optional<std::string>("photo");
    std::optional<cases::PhotoBytes> photo;
    // An absent or null photo leaves the optional empty, which later removes the picture. An empty
    // text is not the same: it goes through the decoder and is refused, never taken as a removal.
    if (text) photo = cases::decode_photo_text(*text);
    return [state = s.state, archive_id = std::move(archive_id), photo = std::move(photo)] {
      auto guard = state.lock();
      // The need for an open session is checked here, so a readable picture can still be refused
      // at this point.
      cases::set_archive_photo(app::access_of(*guard), archive_id, photo);
      return json(nullptr);
    };
  });
}

void register_note_commands(CommandTable& table) {
  table.add_job("list_notes", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    // A required text, unlike an optional filter: a case id selects that case's notes, "general"
    // those without a case, and "all" or an empty text every note of the archive.
    auto filter = args.get<std::string>("caseFilter");
    return [state = s.state, archive_id = std::move(archive_id), filter = std::move(filter)] {
      auto guard = state.lock();
      return json_list(cases::list_notes_of_archive(app::access_of(*guard).open(), archive_id,
                                                    search::parse_case_filter(filter)),
                       cases::note_to_json);
    };
  });

  // Lists the bodies a note has had, oldest first, so the first entry is the text it was created
  // with.
  table.add_job("note_revisions", [](app::Services& s, const Args& args) -> Job {
    auto note_id = args.get<std::string>("noteId");
    return [state = s.state, note_id = std::move(note_id)] {
      auto guard = state.lock();
      return json_list(cases::note_revisions(app::access_of(*guard).open(), note_id), cases::note_revision_to_json);
    };
  });

  // archiveId, caseId (text; absent or null for a general note), body.
  table.add_job("create_note", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    // Null and absent both give a general note, but a value of another type, such as 5, is refused
    // instead of being taken as no case.
    auto case_id = args.get_optional<std::string>("caseId");
    auto body = args.get<std::string>("body");
    return [state = s.state, archive_id = std::move(archive_id), case_id = std::move(case_id),
            body = std::move(body)] {
      auto guard = state.lock();
      return json(cases::note_to_json(cases::create_note(app::access_of(*guard), archive_id, case_id, body)));
    };
  });

  table.add_job("update_note", [](app::Services& s, const Args& args) -> Job {
    auto note_id = args.get<std::string>("noteId");
    auto body = args.get<std::string>("body");
    return [state = s.state, note_id = std::move(note_id), body = std::move(body)] {
      auto guard = state.lock();
      // The new body is added as a further revision and the earlier one stays readable: a note
      // changed once answers with a revision_count of 2.
      return json(cases::note_to_json(cases::update_note(app::access_of(*guard), note_id, body)));
    };
  });

  table.add_job("delete_note", [](app::Services& s, const Args& args) -> Job {
    auto note_id = args.get<std::string>("noteId");
    return [state = s.state, note_id = std::move(note_id)] {
      auto guard = state.lock();
      cases::delete_note(app::access_of(*guard), note_id);
      // A deletion has no record to give back, so success is a null answer and a failure leaves as
      // an exception.
      return json(nullptr);
    };
  });
}

void register_case_commands(CommandTable& table) {
  table.add_job("list_cases", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    return [state = s.state, archive_id = std::move(archive_id)] {
      auto guard = state.lock();
      return json_list(cases::list_cases_of_archive(app::access_of(*guard).open(), archive_id), cases::case_to_json);
    };
  });

  // Covers all cases of one archive in a single list, newest change first; each entry carries its
  // case_id so the page can tell them apart.
  table.add_job("case_status_history", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    return [state = s.state, archive_id = std::move(archive_id)] {
      auto guard = state.lock();
      return json_list(cases::case_status_history(app::access_of(*guard).open(), archive_id),
                       cases::case_status_change_to_json);
    };
  });

  table.add_job("create_case", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto input = args.get<cases::CaseInput>("input");
    return [state = s.state, archive_id = std::move(archive_id), input = std::move(input)] {
      auto guard = state.lock();
      // The case is made under the archive given in the call, which must be open in a session. The
      // answer holds what was stored, with the title trimmed and the number assigned.
      return json(cases::case_to_json(cases::create_case(app::access_of(*guard), archive_id, input)));
    };
  });

  table.add_job("update_case", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto input = args.get<cases::CaseInput>("input");
    return [state = s.state, id = std::move(id), input = std::move(input)] {
      auto guard = state.lock();
      // A changed status also adds an entry to the history that case_status_history reads.
      return json(cases::case_to_json(cases::update_case(app::access_of(*guard), id, input)));
    };
  });

  table.add_job("delete_case", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      // A case that still holds something, such as a note, is refused with an error, so its
      // contents have to be dealt with first.
      cases::delete_case(app::access_of(*guard), id);
      return json(nullptr);
    };
  });
}

}  // namespace

// The groups share no command name and do not depend on each other, so their order here is free.
void register_archives_commands(CommandTable& table) {
  register_archive_commands(table);
  register_note_commands(table);
  register_case_commands(table);
}

}  // namespace pendrel::commands
