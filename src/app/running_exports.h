// The exports that are writing a file the lawyer chose (a document, a report, archives into a
// folder, a decrypted copy of an attachment, a backup): which files, so that closing the window
// can name them and wait for them, and a stop for each, so that it can give them up instead.
//
//   RunningExports::Export exporting = running.track("document", args.stop());
//   exporting.writing(target);          // listed from here on, once the target is known
//   render(..., exporting.stop());      // heeds the call's stop and stop_all() alike
//   // leaves the list when `exporting` is destroyed: done, failed or stopped
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pendrel::app {

// One export that writes now.
struct RunningExport {
  std::uint64_t id = 0;               // distinct within the run
  std::string kind;                   // "document", "report", "archives", "attachment", "backup"
  std::filesystem::path target;       // the file (or, for archives, the folder) it writes
};

class RunningExports {
 public:
  // Called after every change of the list, with the list as it is then; outside the register's
  // lock, on the thread of the export that changed it.
  using Listener = std::function<void(const std::vector<RunningExport>&)>;

  class Export;

  RunningExports();
  RunningExports(const RunningExports&) = delete;
  RunningExports& operator=(const RunningExports&) = delete;

  void set_listener(Listener listener);

  // An export of `kind` whose own stop is `call_stop` (its caller gave it up): it is listed only
  // once writing() names its target, and leaves the list when the Export is destroyed.
  Export track(std::string kind, std::stop_token call_stop = {});

  // The exports listed now, in the order they started.
  std::vector<RunningExport> list() const;

  // Asks every export listed now to stop; answers how many were asked.
  std::size_t stop_all();
  // The same, and every export started later begins stopped: for the end of the run.
  void stop_for_good();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class RunningExports::Export {
 public:
  Export(Export&&) noexcept;
  Export& operator=(Export&&) = delete;
  Export(const Export&) = delete;
  ~Export();

  // The export now writes `target` (again, when the dialog was asked again): listed under it.
  void writing(std::filesystem::path target);
  // Requested when the call was given up or the register stopped this export.
  std::stop_token stop() const;
  // Throws AppError cancelled when stop() is requested: the last check before the file is put
  // in place, so that a stopped export never places it.
  void throw_if_stopped() const;

 private:
  friend class RunningExports;
  struct Entry;
  explicit Export(std::unique_ptr<Entry> entry);
  std::unique_ptr<Entry> entry_;
};

// The event that carries the list to the page whenever it changes.
inline constexpr char kExportsEvent[] = "exports-running";

// [{"kind", "name", "path"}, ...]: the list as the page receives it, `name` being the last
// component of the target.
nlohmann::ordered_json running_exports_to_json(const std::vector<RunningExport>& list);

}  // namespace pendrel::app
