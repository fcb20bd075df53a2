// The commands of saved research: listing and reading saved items, copying, moving and deleting
// them, and their quotes with every version of the notes. Each job holds the state lock for its
// whole work; the rules live in src/core/research.
#include "app/access.h"
#include "commands/command_table.h"
#include "commands/json_list.h"
#include "core/cases/access.h"
#include "core/research/items.h"
#include "core/research/quotes.h"
#include "core/research/transfer.h"
#include "core/search/case_filter.h"

namespace pendrel::commands {

namespace {

using json = nlohmann::ordered_json;

// Runs `work` under the state lock and answers its result once the lock is released: an item's
// answer, with its opinion texts cleaned again, is written without holding up other commands.
template <class State, class F>
auto locked(State& state, F&& work) {
  auto guard = state.lock();
  return work(*guard);
}

void register_item_commands(CommandTable& table) {
  // archiveId, caseFilter ("" or "all", "general", or a case id).
  table.add_job("list_research_items", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto filter = args.get<std::string>("caseFilter");
    return [state = s.state, archive_id = std::move(archive_id), filter = std::move(filter)] {
      auto guard = state.lock();
      return json_list(research::query_research_items(access_of(*guard).db, archive_id,
                                                      search::parse_case_filter(filter)),
                       research::research_item_to_json);
    };
  });

  table.add_job("get_research_item", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      return research::write_research_item_json(
          locked(state, [&](app::StateRecord& record) { return research::load_research_item_detail(access_of(record).db, id); }));
    };
  });

  // id, caseId (null or absent: the archive's general research).
  table.add_job("copy_research_item", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto case_id = args.get_optional<std::string>("caseId");
    return [state = s.state, id = std::move(id), case_id = std::move(case_id)] {
      return research::write_research_item_json(
          locked(state, [&](app::StateRecord& record) { return research::copy_research_item(access_of(record), id, case_id); }));
    };
  });

  table.add_job("move_research_item", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto case_id = args.get_optional<std::string>("caseId");
    return [state = s.state, id = std::move(id), case_id = std::move(case_id)] {
      return research::write_research_item_json(
          locked(state, [&](app::StateRecord& record) { return research::move_research_item(access_of(record), id, case_id); }));
    };
  });

  table.add_job("delete_research_item", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      research::delete_research_item(access_of(*guard), id);
      return json(nullptr);
    };
  });
}

void register_quote_commands(CommandTable& table) {
  // itemId, opinionId (text or null, may be absent), quote, note.
  table.add_job("add_research_quote", [](app::Services& s, const Args& args) -> Job {
    auto item_id = args.get<std::string>("itemId");
    auto opinion_id = args.get_optional<std::string>("opinionId");
    auto quote = args.get<std::string>("quote");
    auto note = args.get<std::string>("note");
    return [state = s.state, item_id = std::move(item_id), opinion_id = std::move(opinion_id),
            quote = std::move(quote), note = std::move(note)] {
      auto guard = state.lock();
      return research::research_quote_to_json(
          research::add_research_quote(access_of(*guard), item_id, opinion_id, quote, note));
    };
  });

  table.add_job("update_research_quote", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto note = args.get<std::string>("note");
    return [state = s.state, id = std::move(id), note = std::move(note)] {
      auto guard = state.lock();
      return research::research_quote_to_json(research::update_research_quote(access_of(*guard), id, note));
    };
  });

  table.add_job("delete_research_quote", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      research::delete_research_quote(access_of(*guard), id);
      return json(nullptr);
    };
  });

  table.add_job("research_quote_revisions", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      return json_list(research::research_quote_revisions(access_of(*guard).db, id),
                       research::research_quote_revision_to_json);
    };
  });
}

}  // namespace

void register_research_commands(CommandTable& table) {
  register_item_commands(table);
  register_quote_commands(table);
}

}  // namespace pendrel::commands
