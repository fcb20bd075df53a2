/*
 * Runs a backend from JSON lines on standard input and writes one answer line for each, with event
 * lines in between. A reader thread fills a bounded InputQueue while the main thread takes lines
 * in order and hands them to the Runner, so one command ends before the next begins. A line with
 * "cmd" goes to the backend's dispatcher; otherwise its single member sets the clock, queues
 * dialog answers or restarts the backend. Clock, dialog queues and memory keyring belong to the
 * Runner and so outlive a restart. Answers and events share one locked writer, which keeps lines
 * whole.
 */
#include "headless/runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>
#include <iostream>
#include <string_view>

#include "app/app_state.h"
#include "core/keys/key_file.h"
#include "core/util/app_error.h"
#include "core/util/time_text.h"
#include "core/util/valid_utf8.h"

namespace pendrel::headless {

using nlohmann::json;

namespace {

// Answer lines keep the members of a result in the order the command wrote them.
Answer ok_line(Answer value) { return Answer{{"ok", std::move(value)}}; }
Answer err_line(Answer value) { return Answer{{"err", std::move(value)}}; }

// The indent of -1 keeps the dump free of line breaks, so one answer is one output line. The
// replace handler puts U+FFFD for bytes that are not UTF-8, where the default handler would throw.
std::string line_text(const Answer& line) { return line.dump(-1, ' ', false, json::error_handler_t::replace); }

// {"ok": TEXT} or {"err": TEXT} around an answer that is already JSON text: the bytes the dump
// of the line would have.
std::string wrapped_line(std::string_view member, const std::string& text) {
  std::string line;
  // The 5 counts the fixed characters: two before the member name, two after it and the closing
  // brace. The member name is not escaped, so it must need no escaping.
  line.reserve(text.size() + member.size() + 5);
  line += "{\"";
  line += member;
  line += "\":";
  line += text;
  line += '}';
  return line;
}

// The end of the JSON string that starts at `pos` (just past its closing quote).
std::size_t skip_string(std::string_view text, std::size_t pos) {
  // A backslash takes the character after it along, so the quote in \" does not end the string.
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return pos;
}

// The end of the JSON value that starts at `pos`.
std::size_t skip_value(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos;
  if (text[pos] == '"') return skip_string(text, pos);
  // Both kinds of bracket share one depth count, which is enough because the line has already been
  // parsed and its brackets match. Strings are jumped over whole, since a bracket inside one must
  // not count: ["]",{}] ends at its last character.
  if (text[pos] == '{' || text[pos] == '[') {
    int depth = 0;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '"') {
        pos = skip_string(text, pos);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return pos + 1;
      ++pos;
    }
    return pos;
  }
  while (pos < text.size() && std::string_view(",}] \t\r\n").find(text[pos]) == std::string_view::npos) ++pos;
  return pos;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && std::string_view(" \t\r\n").find(text[pos]) != std::string_view::npos) ++pos;
  return pos;
}

// A null gives nullopt, which later stands for a dialog that returns nothing. The exception for
// other types is caught in queue_dialogs and becomes the error answer.
std::optional<std::filesystem::path> path_or_null(const json& value, const char* what) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " must be a path or null");
  return std::filesystem::path(value.get<std::string>());
}

}  // namespace

InputLine read_input_line(std::string_view line) {
  // A command's arguments are passed on as text and read by the dispatcher, so the line's
  // parse skips them rather than build a value of any depth.
  bool has_args = false;
  // Depth 1 is the outermost object, so an "args" nested deeper is left alone. Returning false
  // drops the member, which is why has_args must report it separately. With exceptions off, a line
  // that fails to parse comes back as a discarded value, which handle_line checks for.
  json value = json::parse(
      line,
      [&has_args](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 1 && event == json::parse_event_t::key && parsed == "args") {
          has_args = true;
          return false;
        }
        return true;
      },
      /*allow_exceptions=*/false);
  return {std::move(value), has_args};
}

// Finds a top-level member and returns its value as a view into `text`, so the text must outlive
// the result. The text must already have parsed as JSON, because the scan does not check the
// syntax again. For {"cmd":"x","args":{"a":[1,2]}} and the name args it returns {"a":[1,2]}.
std::optional<std::string_view> raw_member(std::string_view text, std::string_view name) {
  std::optional<std::string_view> found;
  // The line's parser skips a byte order mark before the value; so does this.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t pos = skip_blanks(text, text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0);
  if (pos >= text.size() || text[pos] != '{') return found;
  pos = skip_blanks(text, pos + 1);
  while (pos < text.size() && text[pos] == '"') {
    const std::size_t key_end = skip_string(text, pos);
    const bool wanted = json::parse(text.substr(pos, key_end - pos)).get<std::string>() == name;
    pos = skip_blanks(text, skip_blanks(text, key_end) + 1);  // past the colon
    const std::size_t value_end = skip_value(text, pos);
    // No early return: when a name occurs twice the last value wins, as it does in the parsed
    // object.
    if (wanted) found = text.substr(pos, value_end - pos);
    pos = skip_blanks(text, value_end);
    if (pos < text.size() && text[pos] == ',') pos = skip_blanks(text, pos + 1);
  }
  return found;
}

// Until a time is set this follows the system clock. After set or advance it stands still at that
// time until the next change.
app::TimePoint ScriptClock::now() const {
  std::lock_guard lock(mutex_);
  return fixed_ ? *fixed_ : std::chrono::system_clock::now();
}

void ScriptClock::set(app::TimePoint time) {
  std::lock_guard lock(mutex_);
  fixed_ = time;
}

// Moves the clock by `by`, which may be negative, and leaves it fixed there even if it was
// following the system clock before. On false the clock is unchanged.
bool ScriptClock::advance(std::chrono::seconds by) {
  // The same range as the stored times the program reads (about the years 1678 to 2261).
  constexpr std::int64_t kMaxClockSeconds = 9'000'000'000;
  std::lock_guard lock(mutex_);
  const app::TimePoint from = fixed_ ? *fixed_ : std::chrono::system_clock::now();
  // floor rounds towards the past, so the fraction added back below is never negative. From -1.5 s
  // the whole part is -2 and the rest 0.5; advancing by 10 gives 8 + 0.5 = 8.5 s.
  const std::int64_t at = std::chrono::floor<std::chrono::seconds>(from).time_since_epoch().count();
  std::int64_t to = 0;
  // The overflow check comes first, so the range is compared only with a sum that fits.
  if (__builtin_add_overflow(at, by.count(), &to) || to > kMaxClockSeconds || to < -kMaxClockSeconds) {
    return false;
  }
  // Built from the whole seconds so that no intermediate step leaves that range either.
  fixed_ = app::TimePoint(std::chrono::seconds(to)) + (from - std::chrono::floor<std::chrono::seconds>(from));
  return true;
}

void LineWriter::write(const Answer& line) { write_text(line_text(line)); }

// Text, newline and flush happen under one lock, so an event cannot land inside an answer. The
// flush matters to a script that waits for the answer before it sends its next line. The line must
// not contain a newline itself.
void LineWriter::write_text(std::string_view line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

// The "event" member is what a reader tells these lines from answers by; HeadlessProcess::answer
// skips each object that has it.
void ScriptHost::emit_event(std::string_view name, const json& payload) {
  out_.write(json{{"event", name}, {"payload", payload}});
}

// Takes the oldest queued answer without waiting. An empty queue gives nullopt, the same as a
// queued null. The other two dialogs work alike, each on its own queue.
std::optional<std::filesystem::path> ScriptHost::save_dialog(const std::string&,
                                                             const std::vector<ports::FileFilter>&) {
  std::lock_guard lock(mutex_);
  if (save_.empty()) return std::nullopt;
  auto answer = std::move(save_.front());
  save_.pop_front();
  return answer;
}

std::optional<std::vector<std::filesystem::path>> ScriptHost::open_dialog(bool,
                                                                          const std::vector<ports::FileFilter>&) {
  std::lock_guard lock(mutex_);
  if (open_.empty()) return std::nullopt;
  auto answer = std::move(open_.front());
  open_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptHost::folder_dialog() {
  std::lock_guard lock(mutex_);
  if (folder_.empty()) return std::nullopt;
  auto answer = std::move(folder_.front());
  folder_.pop_front();
  return answer;
}

// A scripted run has no browser to hand links to: the request is dropped.
void ScriptHost::open_url(const std::string&) {}

// A nullopt takes up a turn too: after null and then a path are queued, the first save dialog gets
// nothing and the second gets the path.
void ScriptHost::queue_save(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  save_.push_back(std::move(answer));
}

void ScriptHost::queue_open(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(answer));
}

void ScriptHost::queue_folder(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  folder_.push_back(std::move(answer));
}

Runner::Runner(RunnerOptions options, std::ostream& out)
    : options_(std::move(options)), out_(out), host_(out_) {
  start();
}

// The backend was started with host_ and with a callback that uses this runner's keyring_, so it
// must go before the members do.
Runner::~Runner() { backend_.reset(); }

// Called by the constructor and again for each restart, so options_ is copied from and never moved
// from. If start_backend throws, backend_ stays empty; run_command checks for that.
void Runner::start() {
  backend::BackendOptions options;
  options.data_dir = options_.data_dir;
  options.kdf = options_.kdf;
  options.addresses = options_.addresses;
  options.cloud_second = options_.cloud_second;
  options.cloud_loops = options_.cloud_loops;
  options.transfer_window = options_.transfer_window;
  options.clock = [clock = clock_] { return clock->now(); };
  // The callback hands out stores over the runner's own keyring_, so a restarted backend is given
  // the same one as the backend before it.
  if (!options_.system_keyring) {
    options.credential_store = [this](const std::string& account) {
      return std::make_unique<keys::MemoryCredentialStore>(keyring_, account);
    };
  }
  backend_ = backend::start_backend(host_, std::move(options));
}

// Writes exactly one answer for each line, including lines that cannot be parsed, so a script can
// pair answers with its lines by order.
void Runner::handle_line(const std::string& line) {
  std::string answer;
  auto [input, has_args] = read_input_line(line);
  // Both a failed parse and valid JSON that is no object end here. Comparing the line with its
  // valid_utf8_text form picks which of the two messages fits.
  if (input.is_discarded() || !input.is_object()) {
    answer = line_text(err_line(util::valid_utf8_text(line) != line ? "each line must be UTF-8 text"
                                                                    : "each line must be one JSON object"));
  } else {
    try {
      answer = input.contains("cmd") ? run_command(input, line) : line_text(handle_control(input, has_args));
    } catch (const std::exception& e) {
      // A control line that fails (a restart whose start fails) answers the command error its
      // failure stands for, as a command would, or else the failure's own text.
      const std::optional<AppError> error = app::as_app_error(std::current_exception());
      answer = line_text(err_line(error ? error->message() : std::string(e.what())));
    }
  }
  out_.write_text(answer);
}

// The queue has dropped the text of such a line, so there is nothing to parse, but it still gets
// its answer.
void Runner::refuse_long_line(std::size_t max) {
  out_.write_text(line_text(err_line("a line is at most " + std::to_string(max) + " bytes long")));
}

InputQueue::InputQueue(std::size_t max_line, std::size_t ahead) : max_line_(max_line), ahead_(ahead) {}

// Each line counts its bytes and what holding it costs, so that empty lines count too.
std::size_t InputQueue::weight(const Line& line) { return line.text.size() + sizeof(Line); }

// Reads until the end of the input or a stream error, then marks the queue ended. It holds back
// while owed_, the weight of lines read but not yet answered, has reached ahead_. That is checked
// before a line and not during it, so the total can pass ahead_ by one line.
void InputQueue::read_from(std::istream& in) {
  std::vector<char> chunk(64 * 1024);
  for (bool more = true; more;) {
    {
      std::unique_lock lock(mutex_);
      if (owed_ >= ahead_) {
        if (waiting_) {
          // The callback runs without the lock, so it may use the queue itself. The wait below
          // checks owed_ again, so an answer given meanwhile is not missed.
          lock.unlock();
          waiting_();
          lock.lock();
        }
        changed_.wait(lock, [this] { return owed_ < ahead_; });
      }
    }
    // One line, read in chunks up to its "\n": past the bound its bytes are skipped, not kept.
    Line line;
    bool any = false;
    for (;;) {
      in.get(chunk.data(), static_cast<std::streamsize>(chunk.size()), '\n');
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got > 0) {
        any = true;
        // The kept text never exceeds max_line_, so the subtraction cannot wrap. With a bound of
        // 10 and 6 bytes kept, a chunk of 4 still fits and one of 5 makes the line too long.
        if (!line.too_long && got <= max_line_ - line.text.size()) {
          line.text.append(chunk.data(), got);
        } else {
          line.too_long = true;
          // Swapping with an empty string gives the memory back, which clear() need not do.
          std::string().swap(line.text);
        }
      }
      if (in.eof() || in.bad()) {
        more = false;
        break;
      }
      // get sets failbit when it stores nothing, and peek would then fail too and never see the
      // newline.
      if (got == 0) in.clear();  // at the "\n" (get stores nothing there)
      if (in.peek() == '\n') {
        in.ignore();
        any = true;
        break;
      }
    }
    // Nothing was read, not even a newline: input that ends in "\n" adds no empty line, while a
    // last line without "\n" is still queued.
    if (!any) break;
    {
      std::lock_guard lock(mutex_);
      owed_ += weight(line);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

// Blocks until there is a line or the input has ended. Lines still queued at the end are handed
// out first, and nullopt comes only after them. A line taken here stays counted in owed_ until
// answered() is called for it.
std::optional<InputQueue::Line> InputQueue::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_ || !lines_.empty(); });
  if (lines_.empty()) return std::nullopt;
  Line line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

// The weight is computed again from the line, so its text must be as next() returned it. Call it
// once for each line taken, or the reader may stay blocked at the bound.
void InputQueue::answered(const Line& line) {
  {
    std::lock_guard lock(mutex_);
    owed_ -= std::min(owed_, weight(line));
  }
  changed_.notify_all();
}

Answer Runner::handle_control(const json& line, bool has_args) {
  // has_args is tested apart because the parse left that member out of `line`. The size check also
  // refuses {}, so begin() below has a member to point at.
  if (has_args || line.size() != 1) {
    return err_line("a control line holds exactly one of clock, advance, dialog, restart");
  }
  auto only = line.begin();
  const std::string& key = only.key();
  const json& value = only.value();
  if (key == "clock") {
    if (!value.is_string()) return err_line("clock must be an RFC 3339 time");
    auto time = util::parse_rfc3339(value.get<std::string>());
    if (!time) return err_line("clock must be an RFC 3339 time");
    clock_->set(*time);
    return ok_line(nullptr);
  }
  if (key == "advance") {
    // A value above INT64_MAX, such as 9223372036854775808, would turn negative when read as a
    // signed number. Negative values are allowed; 1.0 is refused because it is not stored as an
    // integer.
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
      return err_line("advance must be a whole number of seconds");
    }
    if (!clock_->advance(std::chrono::seconds(value.get<std::int64_t>()))) {
      return err_line("advance leaves the range of the clock");
    }
    return ok_line(nullptr);
  }
  if (key == "dialog") return queue_dialogs(value);
  if (key == "restart") {
    if (value != true) return err_line("restart must be true");
    // The old backend is destroyed before the new one starts on the same data folder.
    backend_.reset();
    start();  // on failure the line answers the error and the next line may restart again
    return ok_line(nullptr);
  }
  return err_line("unknown line: " + key);
}

Answer Runner::queue_dialogs(const json& request) {
  if (!request.is_object() || request.empty()) return err_line("dialog must name save, open or folder");
  for (auto it = request.begin(); it != request.end(); ++it) {
    const std::string& kind = it.key();
    if (kind != "save" && kind != "open" && kind != "folder") return err_line("unknown dialog: " + kind);
  }
  // Check everything before queueing anything, so that a refused line changes nothing.
  std::optional<std::optional<std::filesystem::path>> save, folder;
  // The outer optional tells whether the request named the dialog at all, the inner one whether
  // its answer is null. {"save":null} queues one empty answer for save and nothing for the others.
  std::optional<std::optional<std::vector<std::filesystem::path>>> open;
  try {
    if (request.contains("save")) save = path_or_null(request["save"], "save");
    if (request.contains("folder")) folder = path_or_null(request["folder"], "folder");
    if (request.contains("open")) {
      const json& paths = request["open"];
      if (paths.is_null()) {
        open = std::optional<std::vector<std::filesystem::path>>();
      } else {
        if (!paths.is_array()) throw std::invalid_argument("open must be a list of paths or null");
        std::vector<std::filesystem::path> list;
        for (const auto& path : paths) {
          if (!path.is_string()) throw std::invalid_argument("open must be a list of paths or null");
          list.emplace_back(path.get<std::string>());
        }
        open = std::move(list);
      }
    }
  } catch (const std::invalid_argument& e) {
    return err_line(e.what());
  }
  if (save) host_.queue_save(std::move(*save));
  if (open) host_.queue_open(std::move(*open));
  if (folder) host_.queue_folder(std::move(*folder));
  return ok_line(nullptr);
}

// Called from the reader thread. Only the first call sets the time from which the exit grace
// counts.
void Runner::input_closed() {
  std::lock_guard lock(closed_mutex_);
  if (!closed_at_) closed_at_ = std::chrono::steady_clock::now();
}

// Waits for the reply in steps of 50 ms, so that the end of the input is noticed while a command
// runs. The grace counts from that end and not from the command's start: a queued command begun
// after it has run out is stopped at its first check.
ports::Reply Runner::wait_for_reply(std::future<ports::Reply>& reply) {
  bool stopped = false;
  while (reply.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stopped) continue;
    std::optional<std::chrono::steady_clock::time_point> closed;
    {
      std::lock_guard lock(closed_mutex_);
      closed = closed_at_;
    }
    if (closed && std::chrono::steady_clock::now() - *closed >= options_.exit_grace) {
      // Asked once per command. The loop then goes on waiting, because the reply callback still
      // refers to the promise in run_command.
      backend_->stop_requests();
      stopped = true;
    }
  }
  return reply.get();
}

// `text` must be the line that `line` was parsed from, as the arguments are taken from it
// unparsed. Without "args" the command gets an empty object.
std::string Runner::run_command(const json& line, std::string_view text) {
  const json& name = line["cmd"];
  if (!name.is_string()) return line_text(err_line("cmd must be a command name"));
  if (!backend_) return line_text(err_line("the backend is not running (a restart failed)"));
  std::string body(raw_member(text, "args").value_or("{}"));
  // The callback holds a reference to this local promise, so the function must not return before
  // the reply has come; wait_for_reply sees to that.
  std::promise<ports::Reply> answer;
  auto future = answer.get_future();
  backend_->dispatcher().dispatch_text(name.get<std::string>(), std::move(body),
                                       [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
  ports::Reply reply = wait_for_reply(future);
  // The texts of Ok and Error are JSON already and are wrapped as they stand. A refusal is plain
  // text, so it goes through the dump, which quotes and escapes it.
  switch (reply.kind) {
    case ports::Reply::Kind::Ok:
      return wrapped_line("ok", reply.text);
    case ports::Reply::Kind::Error:
      return wrapped_line("err", reply.text);
    case ports::Reply::Kind::Refusal:
      break;
  }
  return line_text(err_line(std::move(reply.text)));
}

namespace {

// Prints to standard error, so that standard output carries only answers and events. The status 2
// tells a wrong command line from a failure while running, which gives 1.
int usage(const char* message) {
  std::cerr << "pendrel-headless: " << message << "\n"
            << "usage: pendrel-headless --data-dir DIR [--kdf M,T,P] [--keyring memory|system]\n";
  return 2;
}

std::optional<app::KdfParams> parse_kdf(std::string_view text) {
  app::KdfParams params;
  std::uint32_t* fields[] = {&params.m_cost_kib, &params.t_cost, &params.p_cost};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = text.find(',', start);
    // The first two numbers must be followed by a comma and the third must not, so both "1,2" and
    // "1,2,3,4" are refused.
    if ((i < 2) != (end != std::string_view::npos)) return std::nullopt;
    std::string part(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Ten digits are enough for the largest 32-bit value, 4294967295, and keep stoull from
    // overflowing. The digit test also refuses signs and blanks.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 10) {
      return std::nullopt;
    }
    unsigned long long value = std::stoull(part);
    if (value == 0 || value > 0xFFFFFFFFull) return std::nullopt;
    *fields[i] = static_cast<std::uint32_t>(value);
    start = end + 1;
  }
  // Settings that Argon2 refuses, or that a key file may not carry, would make a data folder
  // that cannot be set up or opened again.
  if (params.m_cost_kib < 8ull * params.p_cost || params.m_cost_kib > keys::kMaxMemoryKib ||
      params.t_cost > keys::kMaxPasses || params.p_cost > keys::kMaxLanes) {
    // A P of 4 needs an M of at least 32. The 8ull makes the product 64 bits wide, so a large P
    // cannot wrap round to a small minimum.
    return std::nullopt;
  }
  return params;
}

}  // namespace

int run_headless(int argc, char** argv) {
  RunnerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument and moves `i` past it, so the loop does not read it as an option. It
    // gives nullptr when the option came last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--data-dir") {
      const char* dir = value();
      if (dir == nullptr || dir[0] == '\0') return usage("--data-dir needs a folder");
      options.data_dir = dir;
    } else if (arg == "--kdf") {
      const char* text = value();
      auto kdf = text ? parse_kdf(text) : std::nullopt;
      if (!kdf) return usage("--kdf needs three positive numbers M,T,P");
      options.kdf = *kdf;
    } else if (arg == "--keyring") {
      const char* kind = value();
      if (kind != nullptr && std::strcmp(kind, "memory") == 0) {
        options.system_keyring = false;
      } else if (kind != nullptr && std::strcmp(kind, "system") == 0) {
        options.system_keyring = true;
      } else {
        return usage("--keyring is memory or system");
      }
    } else {
      return usage(("unknown argument " + std::string(arg)).c_str());
    }
  }
  if (options.data_dir.empty()) return usage("--data-dir is required");
  backend::use_stand_in_services(options.addresses, options.cloud_second, options.cloud_loops, options.transfer_window);
  backend::hold_timing_from_environment();
  if (const char* ms = std::getenv("PENDREL_HEADLESS_EXIT_GRACE_MS")) {
    // A negative value leaves the default in place. With 0, a running command is told to stop at
    // the first check after the input ends.
    const long long value = std::strtoll(ms, nullptr, 10);
    if (value >= 0) options.exit_grace = std::chrono::milliseconds(value);
  }

  std::ios::sync_with_stdio(false);
  // Input is read on a thread of its own: reading must never flush the output under the
  // writers' feet (every answer line is flushed by its writer anyway).
  std::cin.tie(nullptr);
  try {
    Runner runner(std::move(options), std::cout);
    // The input is read on its own thread, so that its end is seen while a command runs.
    InputQueue input;
    std::thread reader([&input, &runner] {
      // The grace starts when the reader reaches the end of the input, which may be while earlier
      // lines still wait in the queue.
      input.read_from(std::cin);
      runner.input_closed();
    });
    while (std::optional<InputQueue::Line> line = input.next()) {
      if (line->too_long) {
        runner.refuse_long_line(kMaxInputLine);
      } else {
        runner.handle_line(line->text);
      }
      // Comes after the answer is written, so a line being worked on still counts against the
      // reader's bound. Lines that were too long are counted off as well.
      input.answered(*line);
    }
    // next() gives nullopt only once the reader has marked the end, so the join is short. It must
    // come before `input` and `runner` go, as the thread refers to both.
    reader.join();
  } catch (const std::exception& e) {
    std::cerr << "pendrel-headless: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace pendrel::headless
