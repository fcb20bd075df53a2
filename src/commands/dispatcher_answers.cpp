// The commands that the dispatcher answers itself, on the calling thread, without a job and
// without the state lock: the research categories, the research links and the media base.
#include "commands/command_table.h"
#include "research/service.h"
#include "commands/link_paths.h"
#include "research/categories.h"
#include "core/util/app_error.h"

namespace pendrel::commands {

namespace {

constexpr std::string_view kJudiciaryHome = "https://poderjudicial.pr/";

std::string open_link_address(const app::Services& services, const std::string& target,
                              const std::optional<std::string>& path) {
  const auto& research = research::service(services);
  if (target == "courtlistener") {
    if (!path) throw AppError::validation("path is required");
    if (!is_valid_site_path(*path)) throw AppError::validation("invalid path");
    return research.site + *path;
  }
  if (target == "courtlistener_storage") {
    if (!path) throw AppError::validation("path is required");
    if (!is_valid_storage_path(*path)) throw AppError::validation("invalid file path");
    return research.storage + "/" + *path;
  }
  if (target == "courtlistener_api_help") return research.site + "/help/api/rest/";
  if (target == "courtlistener_register") return research.site + "/register/";
  if (target == "rama_judicial") return std::string(kJudiciaryHome);
  throw AppError::validation("unknown link");
}

}  // namespace

void register_dispatcher_answers_commands(CommandTable& table) {
  table.add_immediate("research_categories",
                      [](app::Services&, const Args&) { return research::research_categories_json(); });

  table.add_immediate("research_open_link", [](app::Services& services, const Args& args) {
    auto target = args.get<std::string>("target");
    auto path = args.get_optional<std::string>("path");
    std::string address = open_link_address(services, target, path);
    try {
      services.host.open_url(address);
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError::io(e.what());
    }
    return nlohmann::json(address);
  });

  table.add_immediate("media_base", [](app::Services& services, const Args&) -> nlohmann::json {
    // The media server has not been started in this run: nothing can be played from it.
    if (!services.media_base) throw ArgsRefusal("the media server is not running");
    return *services.media_base;
  });
}

}  // namespace pendrel::commands
