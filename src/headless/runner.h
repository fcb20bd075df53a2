// pendrel-headless: the backend without a window, driven by JSON lines. Test tooling only.
//
// Every input line gets exactly one answer line, in order, flushed at once; event lines
// ({"event": NAME, "payload": ...}) may come in between.
//   {"cmd": NAME, "args": {...}}   -> {"ok": RESULT} or {"err": ERROR OBJECT | REFUSAL TEXT}
//   {"clock": "2026-01-05T10:00:00Z"} fixes the state's clock; {"advance": SECONDS} moves it
//   {"dialog": {"save": PATH|null, "open": [PATHS]|null, "folder": PATH|null}} queues the
//                                   answer of the next dialog of each kind given
//   {"restart": true}               drops the backend and starts anew on the same data folder
// The backend runs its loopback media server as the program does: {"cmd": "media_base"}
// answers its address, from which a script can fetch stored attachments (new on each restart).
// Control lines answer {"ok": null}, or {"err": TEXT} when they cannot be done.
// A line longer than kMaxInputLine bytes is answered {"err": TEXT} and skipped (never held);
// the runner stops reading while the lines it has read and not yet answered hold
// kInputAhead bytes or more, so that input piped faster than it is answered stays in the pipe.
// When the input ends the runner answers the lines it has read and exits. A command still
// running then gets the exit grace (PENDREL_HEADLESS_EXIT_GRACE_MS, 10 s by default) to
// finish; after it every request on the network is stopped, so the command ends at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/backend.h"
#include "ports/host.h"
#include "core/keys/credential_store.h"

namespace pendrel::headless {

// One answer line: {"ok": ...}, {"err": ...} or {"event": ..., "payload": ...}.
using Answer = nlohmann::ordered_json;

// The state's clock: the system clock until a script fixes it; fixed it stands still until
// moved. Shared by every backend the runner starts.
class ScriptClock {
 public:
  app::TimePoint now() const;
  void set(app::TimePoint time);
  // Moves the clock; false (and unmoved) when that leaves the range of times it can hold.
  bool advance(std::chrono::seconds by);

 private:
  mutable std::mutex mutex_;
  std::optional<app::TimePoint> fixed_;
};

// Writes whole lines to the output, one writer at a time, flushing each.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const Answer& line);
  // A line already written as JSON text (a command's answer).
  void write_text(std::string_view line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// The fake platform: events become output lines, dialogs answer from the script's queues
// (cancel when nothing is queued), addresses are not opened.
class ScriptHost : public ports::Host {
 public:
  explicit ScriptHost(LineWriter& out) : out_(out) {}

  void emit_event(std::string_view name, const nlohmann::json& payload) override;
  std::optional<std::filesystem::path> save_dialog(const std::string& suggested_name,
                                                   const std::vector<ports::FileFilter>& filters) override;
  std::optional<std::vector<std::filesystem::path>> open_dialog(bool multiple,
                                                                const std::vector<ports::FileFilter>& filters) override;
  std::optional<std::filesystem::path> folder_dialog() override;
  void open_url(const std::string& url) override;

  void queue_save(std::optional<std::filesystem::path> answer);
  void queue_open(std::optional<std::vector<std::filesystem::path>> answer);
  void queue_folder(std::optional<std::filesystem::path> answer);

 private:
  LineWriter& out_;
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> save_;
  std::deque<std::optional<std::vector<std::filesystem::path>>> open_;
  std::deque<std::optional<std::filesystem::path>> folder_;
};

struct RunnerOptions {
  std::filesystem::path data_dir;
  app::KdfParams kdf;
  bool system_keyring = false;  // the Secret Service instead of the in-memory store
  app::ServiceAddresses addresses = app::ServiceAddresses::defaults();
  std::chrono::nanoseconds cloud_second = std::chrono::seconds(1);
  bool cloud_loops = true;
  std::chrono::milliseconds transfer_window{30'000};
  // How long a running command may still take once the input has ended.
  std::chrono::milliseconds exit_grace{10'000};
};

// One input line as the runner reads it: the line parsed without its "args" member (discarded
// when it is not one JSON object), and whether it had one.
struct InputLine {
  nlohmann::json value;
  bool has_args = false;
};
InputLine read_input_line(std::string_view line);

// The text of the top-level member `name` of an object `text` that is known to be valid JSON
// (the last one when the name is given twice, as the parsed line has it); nullopt when absent.
// Commands get their arguments as the page sends them, as text, so the dispatcher sees what a
// parsed copy would hide (a member given twice).
std::optional<std::string_view> raw_member(std::string_view text, std::string_view name);

// The longest input line that is read; a document body of the largest size, escaped, fits.
inline constexpr std::size_t kMaxInputLine = 64 * 1024 * 1024;
// How many bytes of lines read but not yet answered are held before reading waits.
inline constexpr std::size_t kInputAhead = 1024 * 1024;

// The input lines between the thread that reads them and the thread that answers them. Lines
// are bounded (a longer one is skipped to its end and handed on as too long, without its
// bytes), and reading waits while the lines not yet answered hold `ahead` bytes or more.
class InputQueue {
 public:
  struct Line {
    std::string text;       // without its "\n"; empty for a line too long
    bool too_long = false;  // longer than the bound: answered with an error
  };

  explicit InputQueue(std::size_t max_line = kMaxInputLine, std::size_t ahead = kInputAhead);

  // Reader side: reads `in` to its end, line by line. Then the queue is ended.
  void read_from(std::istream& in);
  // Answerer side: the next line, waiting for it; nullopt once the input has ended and every
  // line was taken. The line counts as owed until `answered` is called for it.
  std::optional<Line> next();
  void answered(const Line& line);

  // For tests: called on the reading thread each time reading stops to wait for answers.
  void on_waiting(std::function<void()> waiting) { waiting_ = std::move(waiting); }

 private:
  static std::size_t weight(const Line& line);

  const std::size_t max_line_;
  const std::size_t ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Line> lines_;
  std::size_t owed_ = 0;  // weight of the lines read and not yet answered
  bool ended_ = false;
  std::function<void()> waiting_;
};

class Runner {
 public:
  // Starts the backend. Throws when it cannot start.
  Runner(RunnerOptions options, std::ostream& out);
  ~Runner();

  // Answers one input line (and prints the events that come meanwhile).
  void handle_line(const std::string& line);
  // Answers a line that was longer than `max` bytes.
  void refuse_long_line(std::size_t max);
  // The input has ended (callable from any thread): a command running now or later has the
  // exit grace left to finish before the requests on the network are stopped.
  void input_closed();

  backend::Backend& backend() { return *backend_; }
  ScriptHost& host() { return host_; }
  keys::MemoryCredentialStore::Backing& memory_keyring() { return keyring_; }

 private:
  // A control line (clock, advance, dialog, restart), parsed without any "args" member.
  Answer handle_control(const nlohmann::json& line, bool has_args);
  // The answer line of a command, as text: the dispatcher's answer text goes out as it is.
  // `line` is parsed without its "args" member; `text` is the line as sent, from which the
  // arguments are passed on unparsed.
  std::string run_command(const nlohmann::json& line, std::string_view text);
  Answer queue_dialogs(const nlohmann::json& request);
  void start();

  // Waits for a command's reply; once the input has ended and the grace has passed, stops the
  // backend's requests so that the reply comes soon.
  ports::Reply wait_for_reply(std::future<ports::Reply>& reply);

  RunnerOptions options_;
  std::mutex closed_mutex_;
  std::optional<std::chrono::steady_clock::time_point> closed_at_;
  LineWriter out_;
  ScriptHost host_;
  std::shared_ptr<ScriptClock> clock_ = std::make_shared<ScriptClock>();
  keys::MemoryCredentialStore::Backing keyring_;  // kept across restarts
  std::unique_ptr<backend::Backend> backend_;
};

// The program: parses the command line (--data-dir DIR [--kdf M,T,P] [--keyring
// memory|system]) and the service addresses from the environment, then answers stdin.
int run_headless(int argc, char** argv);

}  // namespace pendrel::headless
