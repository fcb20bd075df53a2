// The commands of attachments, their annotations and previews: listing and search, staging
// picked files and importing them, name clashes, copy, move and delete, saving a decrypted copy,
// the annotation commands and the preview. The rules live in src/core/attachments,
// src/core/preview and src/media; the jobs here hold the state lock only where those say.
#include <algorithm>
#include <filesystem>
#include <set>

#include "app/access.h"
#include "ports/pending.h"
#include "ports/window_events.h"
#include "commands/command_table.h"
#include "commands/json_list.h"
#include "core/attachments/annotations.h"
#include "core/attachments/changes.h"
#include "core/attachments/records.h"
#include "core/attachments/search.h"
#include "core/cases/access.h"
#include "core/preview/preview.h"
#include "core/search/case_filter.h"
#include "core/util/app_error.h"
#include "core/vault/attachment_blob.h"
#include "media/import.h"
#include "media/save_copy.h"

namespace pendrel::commands {

namespace {

using json = nlohmann::ordered_json;

// Most files one import takes, counted after the skipped ones are left out.
constexpr std::size_t kMaxImportFiles = 100;

// Keeps the order of the ids it is given. Starting from an explicit array makes an empty search
// answer `[]`; a default-built value would stay null.
json id_list(const std::vector<std::string>& ids) {
  json out = json::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

// Each command here has two stages. The outer lambda reads the arguments, so a missing or mistyped
// one throws ArgsRefusal before a job exists. The job it returns owns the moved strings, because
// the Args reference must not be used once the outer call has ended.
void register_listing(CommandTable& table) {
  table.add_job("list_attachments", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto filter = args.get<std::string>("caseFilter");
    return [state = s.state, archive_id = std::move(archive_id), filter = std::move(filter)] {
      // The guard lives to the end of the job, since `db` refers into the state it protects. The
      // rows are turned into JSON under the same lock.
      auto guard = state.lock();
      db::Db& db = app::access_of(*guard).open();
      return attachments::attachments_to_json(
          attachments::query_attachments(db, archive_id, search::parse_case_filter(filter)));
    };
  });

  // Answers with ids alone, where list_attachments sends whole records.
  table.add_job("search_attachments", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto filter = args.get<std::string>("caseFilter");
    auto query = args.get<std::string>("query");
    return [state = s.state, archive_id = std::move(archive_id), filter = std::move(filter),
            query = std::move(query)] {
      auto guard = state.lock();
      db::Db& db = app::access_of(*guard).open();
      return id_list(attachments::search_attachments(db, archive_id, search::parse_case_filter(filter), query));
    };
  });

  // caseId null or absent: the archive's attachments without a case.
  table.add_job("attachment_name_clashes", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto case_id = args.get_optional<std::string>("caseId");
    // Required, though an empty list is accepted. One element that is not a string refuses the
    // whole call: `["a.pdf", 5]` fails with a mismatch text naming integer `5`.
    auto names = args.get<std::vector<std::string>>("names");
    return [state = s.state, archive_id = std::move(archive_id), case_id = std::move(case_id),
            names = std::move(names)] {
      auto guard = state.lock();
      db::Db& db = app::access_of(*guard).open();
      return attachments::name_clashes_to_json(attachments::attachment_name_clashes(db, archive_id, case_id, names));
    };
  });
}

void register_staging(CommandTable& table) {
  // The open dialog (several files); null when nothing that is a regular file was chosen, and
  // then any batch staged before stays.
  table.add_job("pick_files", [](app::Services& s, const Args&) -> Job {
    // The host is captured by reference and must outlive the job. The return type is spelled out
    // because the branches return nullptr and a JSON value, which could not be deduced as one
    // type.
    return [&host = s.host, pending = s.pending]() -> json {
      std::optional<std::vector<std::filesystem::path>> chosen = host.open_dialog(true, {});
      if (!chosen) return nullptr;
      std::vector<std::filesystem::path> kept = ports::keep_regular_files(*chosen);
      if (kept.empty()) return nullptr;
      // The token made here is what import_pending must send back to claim these paths.
      ports::PickedFiles picked = ports::new_pending_token(*pending, std::move(kept));
      // The writer returns JSON text, so it is parsed; returned as it is, the caller would get a
      // quoted string in place of an object.
      return json::parse(ports::write_pending_files_json(picked));
    };
  });

  // token, archiveId, caseId (null: the archive in general), skip (positions to leave out).
  table.add_job("import_pending", [](app::Services& s, const Args& args) -> Job {
    // A negative or fractional token is refused by the conversion. All four arguments are read
    // before the batch is taken, so a malformed call leaves the staged files claimable.
    auto token = args.get<std::uint64_t>("token");
    auto archive_id = args.get<std::string>("archiveId");
    auto case_id = args.get_optional<std::string>("caseId");
    // Must be sent even when nothing is skipped, as an empty list; null is refused as not being a
    // sequence.
    auto skip = args.get<std::vector<std::uint64_t>>("skip");
    // The batch is taken here, once: whatever follows, a new import needs a new pick or drop.
    std::optional<ports::PendingFiles> batch = s.pending->take(token);
    // Thrown while the job is still being made, so no import starts for a token without a batch.
    if (!batch) throw AppError::validation("files expired");
    // As a set, repeated positions collapse, and positions past the end of the batch match
    // nothing.
    const std::set<std::uint64_t> skipped(skip.begin(), skip.end());
    std::vector<std::filesystem::path> paths;
    // Positions are those of the batch as it was staged and do not shift as files drop out. With
    // files A, B, C and skip `[1, 1, 7]`, A and C remain, in that order.
    for (std::size_t i = 0; i < batch->paths.size(); ++i) {
      if (!skipped.count(i)) paths.push_back(std::move(batch->paths[i]));
    }
    // 120 staged files with 20 skipped leave 100 and pass; 101 left are refused. The batch is
    // already taken by then, so this refusal also costs the caller the token.
    if (paths.size() > kMaxImportFiles) throw AppError::validation("too many files");
    return [state = s.state, archive_id = std::move(archive_id), case_id = std::move(case_id),
            paths = std::move(paths)]() -> json {
      // Skipping every file is a valid answer to name clashes, and gives an empty list without
      // touching the state.
      if (paths.empty()) return json::array();
      // The state itself is passed on, not a guard: a lock taken in this job would be held for the
      // whole import.
      return attachments::attachments_to_json(media::import_files(state, archive_id, case_id, paths));
    };
  });
}

void register_changes(CommandTable& table) {
  table.add_job("copy_attachment", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    // Null and absent both become nullopt.
    auto case_id = args.get_optional<std::string>("caseId");
    return [state = s.state, id = std::move(id), case_id = std::move(case_id)] {
      auto guard = state.lock();
      return attachments::attachment_to_json(attachments::copy_attachment(app::access_of(*guard), id, case_id));
    };
  });

  table.add_job("move_attachment", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto case_id = args.get_optional<std::string>("caseId");
    return [state = s.state, id = std::move(id), case_id = std::move(case_id)] {
      auto guard = state.lock();
      return attachments::attachment_to_json(attachments::move_attachment(app::access_of(*guard), id, case_id));
    };
  });

  table.add_job("delete_attachment", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      attachments::delete_attachment(app::access_of(*guard), id);
      // Wrapped so that the job returns a JSON null; a bare nullptr would give the lambda another
      // return type.
      return json(nullptr);
    };
  });

  // The chosen path as text, or null when the dialog was cancelled.
  table.add_job("save_attachment_copy", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    // The stop token is copied out now because the job runs without the Args. The host and the
    // export list are held by address, so the services must outlive the job.
    return [state = s.state, &host = s.host, running = &s.running_exports, id = std::move(id),
            stop = args.stop()]() -> json {
      // Listed while it writes, so that closing the window can wait for it or stop it.
      app::RunningExports::Export listed = running->track("attachment", stop);
      // No lock is held here. `listed` must stay alive until this call returns, as its address is
      // passed in.
      std::optional<std::filesystem::path> saved = media::save_attachment_copy(state, host, id, &listed);
      if (!saved) return nullptr;
      return saved->string();
    };
  });

  // Works in two steps: under the lock it settles the preview kind and looks up the blob, then it
  // builds the preview with the lock released, so that a slow file does not hold up other
  // commands.
  table.add_job("attachment_preview", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      // Declared outside the inner block because both are needed after the guard is gone.
      std::optional<vault::AttachmentBlobRef> blob;
      attachments::PreviewKind kind{};
      {
        auto guard = state.lock();
        db::Db& db = app::access_of(*guard).open();
        // The kind is chosen from the stored file name alone, so an unsupported type is refused
        // before the key is used.
        std::optional<attachments::PreviewKind> found =
            attachments::preview_kind_for_name(attachments::read_attachment(db, id).filename);
        if (!found) throw AppError::validation("no preview for this file type");
        kind = *found;
        app::OpenDatabase& open = *guard->open_db;
        // The span below has a fixed extent of 32 and does not check the length itself; building
        // it over a shorter key would read past the end.
        if (open.key.size() != 32) throw AppError::crypto();
        blob = vault::lookup_attachment_blob(open.db, std::span<const std::uint8_t, 32>(open.key.data(), 32),
                                             guard->data_dir / std::string(vault::kVaultFolderName), id);
      }
      return preview::preview_to_json(preview::preview_job(std::move(*blob), kind));
    };
  });
}

void register_annotations(CommandTable& table) {
  table.add_job("list_annotations", [](app::Services& s, const Args& args) -> Job {
    auto attachment_id = args.get<std::string>("attachmentId");
    return [state = s.state, attachment_id = std::move(attachment_id)] {
      auto guard = state.lock();
      return json_list(attachments::query_annotations(app::access_of(*guard).open(), attachment_id),
                       attachments::annotation_to_json);
    };
  });

  table.add_job("annotation_revisions", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      return json_list(attachments::annotation_revisions(app::access_of(*guard).open(), id),
                       attachments::revision_to_json);
    };
  });

  table.add_job("create_annotation", [](app::Services& s, const Args& args) -> Job {
    auto attachment_id = args.get<std::string>("attachmentId");
    // Taken as raw JSON, so any value passes this conversion, even null; only a missing key is
    // refused. A member given twice inside it is refused too: `{"x":1,"x":2}` ends with "duplicate
    // field `x`".
    auto anchor = args.get<nlohmann::json>("anchor");
    auto body = args.get<std::string>("body");
    return [state = s.state, attachment_id = std::move(attachment_id), anchor = std::move(anchor),
            body = std::move(body)] {
      auto guard = state.lock();
      return attachments::annotation_to_json(
          attachments::create_annotation(app::access_of(*guard), attachment_id, anchor, body));
    };
  });

  table.add_job("update_annotation", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    // Both anchor and body are required, so a caller changing one of them must send the other as
    // well.
    auto anchor = args.get<nlohmann::json>("anchor");
    auto body = args.get<std::string>("body");
    return [state = s.state, id = std::move(id), anchor = std::move(anchor), body = std::move(body)] {
      auto guard = state.lock();
      return attachments::annotation_to_json(attachments::update_annotation(app::access_of(*guard), id, anchor, body));
    };
  });

  table.add_job("delete_annotation", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      attachments::delete_annotation(app::access_of(*guard), id);
      return json(nullptr);
    };
  });
}

}  // namespace

// The one function here visible to other files; the groups it calls sit in the unnamed namespace.
// A new group has no effect until it is called from here.
void register_attachments_commands(CommandTable& table) {
  register_listing(table);
  register_staging(table);
  register_changes(table);
  register_annotations(table);
}

}  // namespace pendrel::commands
