// The commands of the case-law research client: the token and its settings, usage, search,
// opinion texts, clusters, the court catalogue, saving opinions and dockets, and attaching a
// source PDF. Requests go through the request core (research/request.h) on the runtime; the
// database work runs as blocking jobs that hold the state lock, never while a request is out.
// The token's storage and the download's limits and folder live in core/research.
#include <filesystem>
#include <memory>

#include "app/access.h"
#include "app/runtime.h"
#include "commands/command_table.h"
#include "research/service.h"
#include "research/request.h"
#include "commands/research_search_query.h"
#include "core/cases/access.h"
#include "core/cases/archives.h"
#include "core/cases/cases.h"
#include "core/attachments/add.h"
#include "core/attachments/records.h"
#include "core/research/link_rules.h"
#include "core/research/pdf_download.h"
#include "core/research/save.h"
#include "core/research/token.h"
#include "core/util/app_error.h"
#include "core/util/time_text.h"
#include "media/import.h"
#include "research/courts.h"
#include "research/hits.h"
#include "research/opinion.h"
#include "research/readers.h"
#include "research/saving.h"
#include "research/search_answer.h"
#include "research/service_values.h"

namespace pendrel::commands {

// A hit comes back from the caller as JSON, so its form is read anew. HitFormError is turned into
// ArgTypeError so that a malformed hit is reported like any other argument of the wrong type.
template <>
struct ArgConvert<research::OpinionHit> {
  static research::OpinionHit from(const nlohmann::json& value) {
    try {
      return research::read_opinion_hit(value);
    } catch (const research::HitFormError& e) {
      throw ArgTypeError(e.what());
    }
  }
};

template <>
struct ArgConvert<research::DocketHit> {
  static research::DocketHit from(const nlohmann::json& value) {
    try {
      return research::read_docket_hit(value);
    } catch (const research::HitFormError& e) {
      throw ArgTypeError(e.what());
    }
  }
};

namespace {

using ojson = nlohmann::ordered_json;
using Awaitable = asio::awaitable<ojson>;

// --- token and settings -----------------------------------------------------------------

void register_token_commands(CommandTable& table) {
  // The outer lambda reads the arguments and the returned closure does the work, owning its copy
  // of the state handle and the token. An absent or null token becomes an empty text, which is how
  // a stored token is cleared.
  table.add_job("save_research_token", [](app::Services& s, const Args& args) -> Job {
    auto token = args.get_optional<std::string>("token");
    return [state = s.state, token = std::move(token)] {
      // A token that cannot be saved is refused before the state is looked at.
      std::string value = research::checked_token(token.value_or(""));
      auto guard = state.lock();
      if (!guard->open_db) throw AppError::locked();
      research::save_research_token(guard->open_db->db, value, util::format_rfc3339(guard->clock()));
      return ojson(nullptr);
    };
  });

  table.add_job("research_settings", [](app::Services& s, const Args&) -> Job {
    return [state = s.state] {
      // The token is taken out inside the inner scope, so the state lock is released before the
      // answer is built. The answer carries a flag and the hint, not the token itself.
      std::optional<util::SecretBytes> token;
      {
        auto guard = state.lock();
        if (!guard->open_db) throw AppError::locked();
        token = research::read_research_token(guard->open_db->db);
      }
      ojson out = ojson::object();
      out["has_token"] = token.has_value();
      out["token_hint"] = token ? ojson(research::token_hint(*token)) : ojson(nullptr);
      return out;
    };
  });
}

// --- usage, search, opinions, clusters ----------------------------------------------------

void register_reading_commands(CommandTable& table) {
  // The coroutines here take Args by value, because a reference to the caller's arguments could
  // dangle after the first suspension. `s` is a reference used after suspensions, so the Services
  // must outlive the running command.
  table.add_async("research_usage", [](app::Services& s, Args) -> Awaitable {
    const auto& research = research::service(s);
    auto loading = research::load_research_token(s.state);
    util::SecretBytes token = co_await std::move(loading);
    auto getting = research::get_research_json(research, research::research_api_url(research.site, "api-usage/"), token);
    nlohmann::json answer = co_await std::move(getting);
    auto usage = research::read_usage(answer);
    // Asking for usage also tunes the limiter: a per-minute limit found in the rows replaces the
    // current one, for example 60 becomes 30. Without such a row the limit stays as it was.
    if (auto limit = research::per_minute_limit(usage.rows)) research.limiter->set_limit(*limit);
    auto paused = research.limiter->paused_for(research::Limiter::Clock::now());
    co_return research::usage_json(usage, paused);
  });

  table.add_async("research_search", [](app::Services& s, Args args) -> Awaitable {
    // Reading the arguments first means malformed params are refused even without a token. The
    // checks on their content come later, in build_search_query, so a missing token is reported
    // before a search text that is too long.
    auto params = args.get<research::SearchParams>("params");
    const auto& research = research::service(s);
    auto loading = research::load_research_token(s.state);
    util::SecretBytes token = co_await std::move(loading);
    // A cursor is the whole address of the next page and replaces the built query. The other
    // filters are then neither checked nor sent; `kind` still matters, because it decides how the
    // results are read.
    std::string url = params.cursor ? *params.cursor : research::build_search_query(research.site, params);
    auto getting = research::get_research_json(research, url, token);
    nlohmann::json answer = co_await std::move(getting);
    co_return research::search_answer_json(research.site, params.kind, answer);
  });

  table.add_async("research_opinion", [](app::Services& s, Args args) -> Awaitable {
    auto id = args.get<std::string>("id");
    auto loading = research::load_research_token(s.state);
    util::SecretBytes token = co_await std::move(loading);
    auto fetching = research::fetch_opinion_text(research::service(s), token, id);
    research::OpinionText text = co_await std::move(fetching);
    co_return research::opinion_text_json(text);
  });

  table.add_async("research_cluster", [](app::Services& s, Args args) -> Awaitable {
    auto id = args.get<std::string>("id");
    // The id becomes part of the request path below, so it has to be checked before the address is
    // put together.
    research::check_service_id(id);
    const auto& research = research::service(s);
    auto loading = research::load_research_token(s.state);
    util::SecretBytes token = co_await std::move(loading);
    auto getting = research::get_research_json(research, research::research_api_url(research.site, "clusters/" + id + "/"), token);
    nlohmann::json cluster = co_await std::move(getting);
    std::optional<nlohmann::json> docket;
    // The cluster names its docket, so the second request cannot start before the first is
    // answered. Any AppError from it, a rate limit or network failure included, leaves `docket`
    // empty, and the hit then comes without court and docket number.
    if (auto docket_id = research::cluster_docket_id(cluster)) {
      try {
        auto getting_docket =
            research::get_research_json(research, research::research_api_url(research.site, "dockets/" + *docket_id + "/"), token);
        docket = co_await std::move(getting_docket);
      } catch (const AppError&) {
        // The cluster alone still makes a hit.
      }
    }
    // The pointer is null when no docket was read; otherwise it points into the local optional,
    // which lives until the answer is built.
    co_return research::opinion_hit_json(research::cluster_hit(id, cluster, docket ? &*docket : nullptr));
  });

  table.add_immediate("research_courts", [](app::Services&, const Args&) {
    return research::court_catalogue_json(research::court_catalogue());
  });
}

// --- saving ------------------------------------------------------------------------------

void register_save_commands(CommandTable& table) {
  // The steps run from cheap to costly: the hit's own checks, then the archive and case in the
  // database, then the token, then one request per opinion, and the write last. A failure at any
  // step ends the command before anything is saved.
  table.add_async("research_save_opinion", [](app::Services& s, Args args) -> Awaitable {
    auto archive_id = args.get<std::string>("archiveId");
    auto case_id = args.get_optional<std::string>("caseId");
    auto hit = args.get<research::OpinionHit>("hit");
    research::check_opinion_to_save(hit);
    app::AppState state = s.state;
    // This job exists for its exceptions and returns nothing. Its lock is gone before the requests
    // start, so the save job below takes the lock again and works with the same ids on the state
    // as it is by then.
    auto check_context = [state, archive_id, case_id] {
      auto guard = state.lock();
      auto access = access_of(*guard);
      db::Db& db = access.open();
      (void)cases::read_archive(db, archive_id);
      cases::require_case_in_archive(db, archive_id, case_id);
    };
    auto checking = app::run_blocking(std::move(check_context));
    co_await std::move(checking);
    auto loading = research::load_research_token(s.state);
    util::SecretBytes token = co_await std::move(loading);
    std::vector<research::OpinionText> texts;
    // The texts are fetched one at a time, in the order of the hit. One failed fetch drops the
    // whole save, so no item is stored with part of its opinions.
    for (const auto& ref : hit.opinions) {
      auto fetching = research::fetch_opinion_text(research::service(s), token, ref.id);
      research::OpinionText text = co_await std::move(fetching);
      // The opinion's own kind wins; the one listed in the hit fills in when the fetched text has
      // none.
      if (text.kind.empty()) text.kind = ref.kind;
      texts.push_back(std::move(text));
    }
    research::NewResearchItem item = research::opinion_item(hit, texts);
    auto save = [state, archive_id, case_id, item = std::move(item)] {
      auto guard = state.lock();
      return research::save_opinion_job(access_of(*guard), archive_id, case_id, item);
    };
    auto saving = app::run_blocking(std::move(save));
    auto detail = co_await std::move(saving);
    co_return research::write_research_item_json(detail);
  });

  // The item is built entirely from the hit that was passed in, so this command needs neither a
  // token nor a request. One blocking job does all the database work.
  table.add_async("research_save_docket", [](app::Services& s, Args args) -> Awaitable {
    auto archive_id = args.get<std::string>("archiveId");
    auto case_id = args.get_optional<std::string>("caseId");
    auto hit = args.get<research::DocketHit>("hit");
    research::check_docket_to_save(hit);
    research::NewResearchItem item = research::docket_item(hit);
    app::AppState state = s.state;
    auto save = [state, archive_id, case_id, item = std::move(item)] {
      auto guard = state.lock();
      return research::save_docket_job(access_of(*guard), archive_id, case_id, item);
    };
    auto saving = app::run_blocking(std::move(save));
    auto detail = co_await std::move(saving);
    co_return research::write_research_item_json(detail);
  });
}

// --- attaching a source PDF --------------------------------------------------------------

void register_attach_command(CommandTable& table) {
  table.add_async("research_attach_pdf", [](app::Services& s, Args args) -> Awaitable {
    auto archive_id = args.get<std::string>("archiveId");
    auto case_id = args.get_optional<std::string>("caseId");
    auto path = args.get<std::string>("path");
    auto title = args.get<std::string>("title");
    research::check_storage_pdf_path(path);
    app::AppState state = s.state;

    // Nothing is downloaded for an archive that cannot take the attachment.
    auto prepare = [state, archive_id, case_id] {
      auto guard = state.lock();
      // The lock test has to come before `open_db` is dereferenced for the key. The prepared
      // import itself is discarded: what counts is whether it throws, and the data folder is
      // returned for the download.
      if (guard->is_locked()) throw AppError::locked();
      (void)attachments::prepare_attachment_import(access_of(*guard), guard->data_dir, guard->open_db->key.span(),
                                                   archive_id, case_id);
      return guard->data_dir;
    };
    auto preparing = app::run_blocking(std::move(prepare));
    std::filesystem::path data_dir = co_await std::move(preparing);

    // Dropped (with its folder) once the file is attached or the command fails.
    auto download = std::make_shared<research::PdfDownload>(data_dir, research::pdf_file_name(title));
    http::Request request = research::storage_pdf_request(research::service(s), path);
    // Returning false stops the transfer. A Content-Length that is not accepted therefore ends it
    // before the file is opened, and a body without that header is left to the checks made while
    // writing.
    request.on_start = [download](long, const http::Headers& headers) {
      for (const auto& [name, value] : headers) {
        if (name == "content-length" && !download->accept_length(value)) return false;
      }
      return download->open();
    };
    request.on_chunk = [download](std::string_view chunk) { return download->write(chunk); };
    try {
      // The null stands where the token would go: the storage request is sent without
      // authorization.
      auto sending = research::send_research_request(research::service(s), std::move(request), nullptr);
      co_await std::move(sending);
    } catch (const http::TransportError&) {
      // A callback that returned false also surfaces as a TransportError. The reason kept by the
      // download is looked at first, so a file over the limit is reported as too large rather than
      // as a network failure.
      if (download->failure()) throw *download->failure();
      throw AppError::network("the transfer was stopped");
    }
    // Called after the last chunk and before the path is handed on, so the attach job reads a
    // finished file.
    download->finish();

    // The closure copies the path and not the download object. The local `download` must therefore
    // live until this job has been awaited, or the file would be removed while it is being read.
    auto attach = [state, archive_id, case_id, file = download->file()] { return media::attach_file(state, archive_id, case_id, file); };
    auto attaching = app::run_blocking(std::move(attach));
    auto attachment = co_await std::move(attaching);
    co_return attachments::attachment_to_json(attachment);
  });
}

}  // namespace

void register_research_service_commands(CommandTable& table) {
  register_token_commands(table);
  register_reading_commands(table);
  register_save_commands(table);
  register_attach_command(table);
}

}  // namespace pendrel::commands
