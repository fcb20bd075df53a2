#include "app/running_exports.h"

#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/valid_utf8.h"

namespace pendrel::app {

namespace {

// Passes the call's stop on to the export's own.
struct RequestStop {
  std::stop_source source;
  void operator()() const { source.request_stop(); }
};

}  // namespace

struct RunningExports::Shared {
  struct Listed {
    RunningExport export_;
    std::stop_source source;
  };

  mutable std::mutex mutex;
  std::map<std::uint64_t, Listed> listed;  // by id: the order they started in
  std::uint64_t next_id = 1;
  bool stopped_for_good = false;
  Listener listener;
  // Deliveries one at a time, each with the list taken inside it: the last one a listener
  // receives is the list as it is.
  std::mutex delivering;

  std::vector<RunningExport> list_locked() const {
    std::vector<RunningExport> out;
    out.reserve(listed.size());
    for (const auto& [id, entry] : listed) out.push_back(entry.export_);
    return out;
  }

  void changed() {
    std::lock_guard delivery(delivering);
    Listener to_call;
    std::vector<RunningExport> now;
    {
      std::lock_guard lock(mutex);
      to_call = listener;
      now = list_locked();
    }
    if (!to_call) return;
    try {
      to_call(now);
    } catch (...) {
      // A listener's failure never fails the export.
    }
  }
};

struct RunningExports::Export::Entry {
  std::shared_ptr<Shared> shared;
  std::uint64_t id = 0;
  std::string kind;
  std::stop_source source;
  std::optional<std::stop_callback<RequestStop>> forward;
  bool listed = false;
};

RunningExports::RunningExports() : shared_(std::make_shared<Shared>()) {}

void RunningExports::set_listener(Listener listener) {
  std::lock_guard lock(shared_->mutex);
  shared_->listener = std::move(listener);
}

RunningExports::Export RunningExports::track(std::string kind, std::stop_token call_stop) {
  auto entry = std::make_unique<Export::Entry>();
  entry->shared = shared_;
  entry->kind = std::move(kind);
  bool stopped = false;
  {
    std::lock_guard lock(shared_->mutex);
    entry->id = shared_->next_id++;
    stopped = shared_->stopped_for_good;
  }
  if (stopped) entry->source.request_stop();
  entry->forward.emplace(std::move(call_stop), RequestStop{entry->source});
  return Export(std::move(entry));
}

std::vector<RunningExport> RunningExports::list() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->list_locked();
}

std::size_t RunningExports::stop_all() {
  std::vector<std::stop_source> sources;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [id, entry] : shared_->listed) sources.push_back(entry.source);
  }
  // Outside the lock: whatever waits on a stop may look at the list.
  for (std::stop_source& source : sources) source.request_stop();
  return sources.size();
}

void RunningExports::stop_for_good() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped_for_good = true;
  }
  stop_all();
}

RunningExports::Export::Export(std::unique_ptr<Entry> entry) : entry_(std::move(entry)) {}

RunningExports::Export::Export(Export&&) noexcept = default;

RunningExports::Export::~Export() {
  if (!entry_) return;
  entry_->forward.reset();
  if (!entry_->listed) return;
  {
    std::lock_guard lock(entry_->shared->mutex);
    entry_->shared->listed.erase(entry_->id);
  }
  entry_->shared->changed();
}

void RunningExports::Export::writing(std::filesystem::path target) {
  bool stopped = false;
  {
    std::lock_guard lock(entry_->shared->mutex);
    entry_->shared->listed.insert_or_assign(
        entry_->id, Shared::Listed{RunningExport{entry_->id, entry_->kind, std::move(target)}, entry_->source});
    entry_->listed = true;
    // stop_all() between track() and here did not see this one.
    stopped = entry_->shared->stopped_for_good;
  }
  if (stopped) entry_->source.request_stop();
  entry_->shared->changed();
}

std::stop_token RunningExports::Export::stop() const { return entry_->source.get_token(); }

void RunningExports::Export::throw_if_stopped() const {
  if (entry_->source.stop_requested()) throw AppError::cancelled();
}

nlohmann::ordered_json running_exports_to_json(const std::vector<RunningExport>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const RunningExport& running : list) {
    // A folder chosen with a trailing "/" is named by its last component all the same.
    const std::filesystem::path target = running.target.has_filename() ? running.target : running.target.parent_path();
    out.push_back({{"kind", running.kind},
                   {"name", util::valid_utf8_text(target.filename().string())},
                   {"path", util::valid_utf8_text(running.target.string())}});
  }
  return out;
}

}  // namespace pendrel::app
