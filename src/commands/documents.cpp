// The commands of documents, templates, field memory and field defaults: writing, listing,
// reading, searching, copying and moving an archive's documents and listing their versions;
// the lawyer's templates and field defaults; the values remembered per client. Each job holds
// the state lock for its whole work; the rules live in src/core/documents.
#include <algorithm>
#include <vector>

#include "app/access.h"
#include "app/document_upkeep.h"
#include "commands/command_table.h"
#include "commands/json_list.h"
#include "core/documents/document_search.h"
#include "core/documents/documents.h"
#include "core/documents/field_defaults.h"
#include "core/documents/field_memory.h"
#include "core/documents/templates.h"
#include "core/search/case_filter.h"

namespace pendrel::commands {

// Lets args.get read a template straight from JSON. The reader in core reports bad input as
// std::invalid_argument; turning it into ArgTypeError makes it an argument error like a wrong
// type, raised before a job is made or the lock taken. Other exceptions pass through unchanged.
template <>
struct ArgConvert<documents::TemplateInput> {
  static documents::TemplateInput from(const nlohmann::json& value) {
    try {
      return documents::read_template_input(value);
    } catch (const std::invalid_argument& e) {
      throw ArgTypeError(e.what());
    }
  }
};

// The same translation for a field default, used by save_field_default.
template <>
struct ArgConvert<documents::FieldDefault> {
  static documents::FieldDefault from(const nlohmann::json& value) {
    try {
      return documents::read_field_default(value);
    } catch (const std::invalid_argument& e) {
      throw ArgTypeError(e.what());
    }
  }
};

namespace {

using json = nlohmann::ordered_json;

// Each handler works in two steps. The outer function reads the arguments and fails at once if one
// is wrong; the job it returns takes the lock, calls core and builds the JSON. The arguments are
// moved into the job, since `args` is only a reference that the job must not rely on later.
void register_document_commands(CommandTable& table) {
  // archiveId, caseId (text; null or absent: the general part), title, bodyJson, templateRef.
  table.add_job("create_document", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    // An optional argument stays an empty optional down to core, whereas get() refuses the call
    // when the value is absent.
    auto case_id = args.get_optional<std::string>("caseId");
    auto title = args.get<std::string>("title");
    auto body = args.get<std::string>("bodyJson");
    auto template_ref = args.get_optional<std::string>("templateRef");
    return [state = s.state, archive_id = std::move(archive_id), case_id = std::move(case_id),
            title = std::move(title), body = std::move(body), template_ref = std::move(template_ref)] {
      // The guard lives until the job returns, so the result is turned into JSON while the state
      // is still locked. The other jobs depend on the same order.
      auto guard = state.lock();
      return documents::document_to_json(
          documents::create_document(app::access_of(*guard), archive_id, case_id, title, body, template_ref));
    };
  });

  // Takes title and body only; the case of a document is changed through move_document.
  table.add_job("update_document", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto title = args.get<std::string>("title");
    auto body = args.get<std::string>("bodyJson");
    return [state = s.state, id = std::move(id), title = std::move(title), body = std::move(body)] {
      auto guard = state.lock();
      return documents::document_to_json(documents::update_document(app::access_of(*guard), id, title, body));
    };
  });

  table.add_job("delete_document", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      documents::delete_document(app::access_of(*guard), id);
      // There is nothing to hand back, so success is a JSON null.
      return json(nullptr);
    };
  });

  table.add_job("get_document", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      // Reading jobs such as this one go through open() on the access, while writing jobs pass the
      // whole access to core.
      return documents::document_to_json(documents::get_document_by_id(app::access_of(*guard).open(), id));
    };
  });

  table.add_job("list_documents", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto filter = args.get<std::string>("caseFilter");
    // Holds the services by reference, not just the state, because resuming the upkeep needs them;
    // they must therefore outlive the job. search_documents does the same.
    return [&s, archive_id = std::move(archive_id), filter = std::move(filter)] {
      auto guard = s.state.lock();
      // The filter text is parsed inside the job, so a filter that cannot be parsed fails the job
      // and not the reading of the arguments.
      std::vector<documents::DocumentListItem> items =
          documents::list_documents_query(app::access_of(*guard).open(), archive_id, search::parse_case_filter(filter));
      // One item whose fields are not known yet is enough to resume the upkeep. The list does not
      // wait for it: the items are answered as they stand. The upkeep is handed the guard, so this
      // must happen while the lock is held.
      if (std::ranges::any_of(items, [](const auto& item) { return !item.fields_known; })) {
        app::resume_document_upkeep(s, *guard);
      }
      return json_list(items, documents::document_list_item_to_json);
    };
  });

  table.add_job("search_documents", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    auto filter = args.get<std::string>("caseFilter");
    auto query = args.get<std::string>("query");
    return [&s, archive_id = std::move(archive_id), filter = std::move(filter), query = std::move(query)] {
      auto guard = s.state.lock();
      // Searches what is ready now. `complete` tells whether that was everything; it decides about
      // the upkeep below but is not part of the answer.
      documents::ReadySearch found = documents::search_ready_documents(app::access_of(*guard).open(), archive_id,
                                                                       search::parse_case_filter(filter), query);
      // What is not ready yet is told by the upkeep's progress (its `documents-preparing`
      // event), at which end the interface searches again.
      if (!found.complete) app::resume_document_upkeep(s, *guard);
      // Just the ids, as an array; after an incomplete search it may be shorter than the final
      // result.
      return json(std::move(found.ids));
    };
  });

  table.add_job("document_revisions", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      return json_list(documents::document_revisions(app::access_of(*guard).open(), id),
                       documents::document_revision_to_json);
    };
  });

  // id, caseId (text; null or absent: the general part).
  table.add_job("copy_document", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    // Leaving caseId out does not mean the case of the original: it puts the copy in the general
    // part.
    auto case_id = args.get_optional<std::string>("caseId");
    return [state = s.state, id = std::move(id), case_id = std::move(case_id)] {
      auto guard = state.lock();
      return documents::document_to_json(documents::copy_document(app::access_of(*guard), id, case_id));
    };
  });

  table.add_job("move_document", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    // Null and absent arrive alike as an empty optional, so a caller that wants the document to
    // stay in a case must name that case.
    auto case_id = args.get_optional<std::string>("caseId");
    return [state = s.state, id = std::move(id), case_id = std::move(case_id)] {
      auto guard = state.lock();
      return documents::document_to_json(documents::move_document(app::access_of(*guard), id, case_id));
    };
  });
}

// Templates are not tied to an archive: none of these commands takes an archive id.
void register_template_commands(CommandTable& table) {
  table.add_job("list_templates", [](app::Services& s, const Args&) -> Job {
    return [state = s.state] {
      auto guard = state.lock();
      return json_list(documents::list_templates(app::access_of(*guard).open()), documents::template_to_json);
    };
  });

  table.add_job("save_template", [](app::Services& s, const Args& args) -> Job {
    // Read through the ArgConvert above, so a malformed template is refused before the job exists.
    auto input = args.get<documents::TemplateInput>("input");
    return [state = s.state, input = std::move(input)] {
      auto guard = state.lock();
      // Answers the template as saved, including the id that create_document takes as templateRef.
      return documents::template_to_json(documents::save_template(app::access_of(*guard), input));
    };
  });

  table.add_job("delete_template", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [state = s.state, id = std::move(id)] {
      auto guard = state.lock();
      documents::delete_template(app::access_of(*guard), id);
      return json(nullptr);
    };
  });
}

void register_field_commands(CommandTable& table) {
  table.add_job("field_memory", [](app::Services& s, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    return [state = s.state, archive_id = std::move(archive_id)] {
      auto guard = state.lock();
      // The remembered values are looked up per archive, unlike the field defaults below, which
      // take no archive.
      return documents::field_memory_to_json(documents::field_memory(app::access_of(*guard).open(), archive_id));
    };
  });

  table.add_job("list_field_defaults", [](app::Services& s, const Args&) -> Job {
    return [state = s.state] {
      auto guard = state.lock();
      // Hands the query the access's `db` member directly, where the other reads of this file call
      // open().
      return documents::field_defaults_to_json(documents::list_field_defaults_query(app::access_of(*guard).db));
    };
  });

  table.add_job("save_field_default", [](app::Services& s, const Args& args) -> Job {
    auto input = args.get<documents::FieldDefault>("input");
    return [state = s.state, input = std::move(input)] {
      auto guard = state.lock();
      // The answer is built by the same function as that of list_field_defaults, so a caller can
      // treat both replies alike.
      return documents::field_defaults_to_json(documents::save_field_default(app::access_of(*guard), input));
    };
  });
}

}  // namespace

// The one function here visible outside this file; the three it calls are local, and a new group
// of commands has to be added here to be registered.
void register_documents_commands(CommandTable& table) {
  register_document_commands(table);
  register_template_commands(table);
  register_field_commands(table);
}

}  // namespace pendrel::commands
