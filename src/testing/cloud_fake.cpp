#include "testing/cloud_fake.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace pendrel::testing {

namespace {

using nlohmann::json;

// Details left null are omitted from the answer, so a plain error is
// {"error":{"code":"not_found"}}.
std::string error_body(const std::string& code, json details = nullptr) {
  json error = {{"code", code}};
  if (!details.is_null()) error["details"] = std::move(details);
  return json{{"error", error}}.dump();
}

}  // namespace

// Holds both servers and the state they share. The helpers record, take_script, device,
// backup_record, storage_link and new_id take no lock themselves: the caller must hold the mutex,
// which is not recursive, so locking inside them would deadlock.
struct CloudFake::Impl {
  httplib::Server api;
  httplib::Server storage;
  std::thread api_thread, storage_thread;
  int api_port = 0, storage_port = 0;

  mutable std::mutex mutex;
  std::map<std::string, std::string> devices;  // token -> name
  // Used when an upload is created, to count its parts, and again at completion, to work out each
  // part's size. Changing it between the two makes the stored count and the expected sizes
  // disagree.
  std::uint64_t part_size = 5 * 1024 * 1024;
  std::uint32_t initial_links = 0;
  std::size_t page_size = 100;
  std::deque<Script> scripts;
  std::vector<Recorded> recorded;
  std::uint64_t next_id = 1;
  // The number of the latest completed change; deleting a change does not lower it.
  std::int64_t last_seq = 0;

  struct Object {
    std::string kind;  // "backup", "change", "blob"
    std::string name;  // blobs
    std::string device_token;
    std::uint64_t size = 0;
    std::uint32_t part_count = 0;
    // Keyed by part number, so walking the map gives the parts in file order whatever order they
    // arrived in.
    std::map<std::uint32_t, std::string> parts;
    bool complete = false;
    // Shared, so that a download still being sent keeps its bytes after the object is deleted.
    std::shared_ptr<const std::string> bytes = std::make_shared<const std::string>();
    std::int64_t seq = 0;
    std::string created_at;
  };
  std::map<std::string, Object> objects;

  std::string new_id(const char* prefix) { return std::string(prefix) + "-" + std::to_string(next_id++); }

  // The random sig makes links to the same object differ in text. The storage handlers find the
  // object by req.path, which does not include the query.
  std::string storage_link(const std::string& what) {
    static std::mt19937_64 random{std::random_device{}()};
    return "http://127.0.0.2:" + std::to_string(storage_port) + what + "?sig=" + std::to_string(random());
  }

  // Header names are stored in lower case, so tests look them up in that form; of repeated headers
  // the last one stays. Bodies are kept for the API alone, while storage requests leave just their
  // size, which avoids holding uploaded parts twice.
  void record(const char* server, const httplib::Request& req) {
    Recorded r;
    r.server = server;
    r.method = req.method;
    r.path = req.target;
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      r.headers[name] = v;
    }
    r.body_size = req.body.size();
    if (std::string(server) == "api") r.body = req.body;
    recorded.push_back(std::move(r));
  }

  std::optional<Script> take_script(const httplib::Request& req) {
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      const std::string& pattern = it->path_prefix;
      const bool matches = !pattern.empty() && pattern[0] == '*'
                               ? req.target.find(pattern.substr(1)) != std::string::npos
                               : req.target.compare(0, pattern.size(), pattern) == 0;
      // The script is copied before erase, which invalidates the iterator; returning at once keeps
      // the loop from stepping on it.
      if (it->method == req.method && matches) {
        Script s = *it;
        scripts.erase(it);
        return s;
      }
    }
    return std::nullopt;
  }

  // The device of the request's bearer token, or nullopt (the answer is then set).
  std::optional<std::string> device(const httplib::Request& req, httplib::Response& res) {
    auto auth = req.get_header_value("Authorization");
    // The result is the token, not the device name. Ownership is compared by token, so two devices
    // that share a name stay distinct.
    if (auth.rfind("Bearer ", 0) == 0) {
      auto token = auth.substr(7);
      if (devices.contains(token)) return token;
    }
    res.status = 401;
    res.set_content(error_body("unauthorized"), "application/json");
    return std::nullopt;
  }

  // The count test matters because operator[] on an unknown token would add it to devices, and
  // device() would accept it from then on.
  json backup_record(const std::string& id, const Object& o, const std::string& token) {
    return {{"id", id},
            {"device_name", devices.count(o.device_token) ? devices[o.device_token] : ""},
            {"this_device", o.device_token == token},
            {"created_at", o.created_at},
            {"size_bytes", o.size}};
  }

  // Takes the request's script, and waits out its delay without holding the lock.
  std::optional<Script> take_script_and_wait(const char* server, const httplib::Request& req) {
    std::optional<Script> s;
    {
      std::lock_guard lock(mutex);
      record(server, req);
      s = take_script(req);
    }
    if (s && s->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s->delay_ms));
    return s;
  }

  void handle_api(const httplib::Request& req, httplib::Response& res) {
    auto s = take_script_and_wait("api", req);
    std::lock_guard lock(mutex);
    // A scripted status wins before the token and body are looked at, and the request changes no
    // object. A script without a status has done its work here once its delay is over.
    if (s && s->status) {
      res.status = *s->status;
      if (s->retry_after) res.set_header("Retry-After", *s->retry_after);
      res.set_content(s->body, "application/json");
      return;
    }
    auto token = device(req, res);
    if (!token) return;
    const std::string path = req.path;
    json body;
    // An empty body leaves the JSON value null, which suits the GET and DELETE routes, as they do
    // not read it.
    if (!req.body.empty()) {
      try {
        body = json::parse(req.body);
      } catch (...) {
        res.status = 400;
        res.set_content(error_body("bad_request"), "application/json");
        return;
      }
    }
    auto not_found = [&] {
      res.status = 404;
      res.set_content(error_body("not_found"), "application/json");
    };
    auto answer = [&](const json& value) { res.set_content(value.dump(), "application/json"); };

    if (req.method == "GET" && path == "/v1/sync/changes") {
      std::int64_t after = std::stoll(req.get_param_value("after"));
      std::vector<std::pair<std::int64_t, std::string>> found;
      for (const auto& [id, o] : objects) {
        if (o.kind == "change" && o.complete && o.seq > after) found.emplace_back(o.seq, id);
      }
      // The map is ordered by id text, where "change-10" comes before "change-2", so the changes
      // must be sorted by seq before a page is cut.
      std::sort(found.begin(), found.end());
      json changes = json::array();
      for (std::size_t i = 0; i < found.size() && i < page_size; ++i) {
        const auto& o = objects[found[i].second];
        changes.push_back({{"id", found[i].second},
                           {"seq", o.seq},
                           {"device_name", devices[o.device_token]},
                           {"this_device", o.device_token == *token},
                           {"size_bytes", o.size},
                           {"url", storage_link("/get/" + found[i].second)}});
      }
      // last_seq covers all changes, not this page: with 150 changes, after=0 and a page of 100,
      // the page ends at seq 100 while last_seq is 150. The client has to ask again from the last
      // seq it received.
      return answer({{"changes", changes}, {"last_seq", last_seq}});
    }
    if (req.method == "POST" && path == "/v1/sync/blobs/lookup") {
      json blobs = json::array();
      // Names without a completed blob are left out of the answer rather than reported as errors.
      for (const auto& name : body.value("names", json::array())) {
        for (const auto& [id, o] : objects) {
          if (o.kind == "blob" && o.complete && o.name == name) {
            blobs.push_back({{"id", id}, {"name", o.name}, {"size_bytes", o.size}, {"url", storage_link("/get/" + id)}});
            break;
          }
        }
      }
      return answer({{"blobs", blobs}});
    }
    if (req.method == "GET" && path == "/v1/backups") {
      json list = json::array();
      std::uint64_t used = 0;
      for (const auto& [id, o] : objects) {
        if (o.kind == "backup" && o.complete) {
          list.push_back(backup_record(id, o, *token));
          used += o.size;
        }
      }
      // The used total counts completed backups, not changes or blobs. The quota of 50 GiB, the
      // maximum of 10 GiB and the keep count are reported values; creating an upload does not
      // compare against them.
      return answer({{"backups", list}, {"used_bytes", used}, {"quota_bytes", 50ull << 30},
                     {"max_bytes", 10ull << 30}, {"keep", 3}});
    }
    if (req.method == "POST" && path == "/v1/backups") {
      Object o;
      o.kind = body.value("kind", "backup");
      o.name = body.value("name", "");
      o.device_token = *token;
      o.size = body.at("size_bytes").get<std::uint64_t>();
      if (o.kind == "blob") {
        // Only a completed blob blocks its name, so an abandoned upload does not prevent a new
        // attempt.
        for (const auto& [id, other] : objects) {
          if (other.kind == "blob" && other.complete && other.name == o.name) {
            res.status = 409;
            return res.set_content(error_body("blob_exists"), "application/json");
          }
        }
      }
      // Rounds up: 12 MiB in parts of 5 MiB makes 3 parts, and an exact 10 MiB makes 2. A size of
      // 0 makes none, so it can be completed without a PUT.
      o.part_count = static_cast<std::uint32_t>((o.size + part_size - 1) / part_size);
      std::string id = new_id(o.kind.c_str());
      json parts = json::array();
      // Part numbers start at 1. Links beyond initial_links have to be requested through
      // "/part-urls"; with the default of 0 that means every link.
      for (std::uint32_t n = 1; n <= std::min(initial_links, o.part_count); ++n) {
        parts.push_back({{"number", n}, {"url", storage_link("/put/" + id + "/" + std::to_string(n))}});
      }
      objects[id] = std::move(o);
      // The object was moved into the map above, so the part count is read from there and not from
      // o.
      return answer({{"id", id}, {"part_size", part_size}, {"part_count", objects[id].part_count}, {"parts", parts}});
    }
    // /v1/backups/<id>[/suffix]
    if (path.rfind("/v1/backups/", 0) == 0) {
      // 12 is the length of "/v1/backups/". From "/v1/backups/change-4/complete" the id is
      // "change-4" and the suffix "/complete". The path serves changes and blobs as well, since
      // all kinds live in one map.
      std::string rest = path.substr(12);
      std::string id = rest.substr(0, rest.find('/'));
      std::string suffix = rest.size() > id.size() ? rest.substr(id.size()) : "";
      auto it = objects.find(id);
      if (it == objects.end()) return not_found();
      Object& o = it->second;
      if (req.method == "POST" && suffix == "/part-urls") {
        json parts = json::array();
        // A number may be asked for again, which gives a fresh link to the same part.
        for (const auto& n : body.at("parts")) {
          auto number = n.get<std::uint32_t>();
          parts.push_back({{"number", number}, {"url", storage_link("/put/" + id + "/" + std::to_string(number))}});
        }
        return answer({{"parts", parts}});
      }
      if (req.method == "POST" && suffix == "/complete") {
        std::vector<std::uint32_t> missing;
        for (std::uint32_t n = 1; n <= o.part_count; ++n) {
          // Each part but the last must be full: 12 MiB in parts of 5 MiB expects 5, 5 and 2. A
          // part of the wrong size is listed as needed just like an absent one, so the client
          // uploads it again.
          std::uint64_t expect = std::min<std::uint64_t>(part_size, o.size - (n - 1) * part_size);
          auto part = o.parts.find(n);
          if (part == o.parts.end() || part->second.size() != expect) missing.push_back(n);
        }
        if (!missing.empty()) {
          res.status = 409;
          return res.set_content(error_body("backup_incomplete", {{"parts_needed", missing}}), "application/json");
        }
        auto whole = std::make_shared<std::string>();
        whole->reserve(o.size);
        // Each part is erased as soon as it is appended, so the upload is not held in memory twice
        // until the end.
        for (auto it = o.parts.begin(); it != o.parts.end(); it = o.parts.erase(it)) *whole += it->second;
        o.bytes = std::move(whole);
        o.complete = true;
        // The time is a constant, so it cannot be used to tell which object came first.
        o.created_at = "2026-01-05T10:00:00Z";
        if (o.kind == "backup") return answer(backup_record(id, o, *token));
        if (o.kind == "change") {
          // The number is given at completion, not creation: a change started first but finished
          // second gets the higher seq. A client that has read up to some seq therefore cannot
          // miss a slower upload.
          o.seq = ++last_seq;
          return answer({{"id", id}, {"seq", o.seq}});
        }
        return answer({{"id", id}, {"seq", nullptr}});
      }
      if (req.method == "GET" && suffix == "/download") {
        if (!o.complete) return not_found();
        return answer({{"url", storage_link("/get/" + id)}, {"size_bytes", o.size}});
      }
      if (req.method == "DELETE" && suffix.empty()) {
        // This ends the life of it and o, so nothing may use them afterwards. The id is not handed
        // out again, because next_id only grows.
        objects.erase(it);
        res.status = 204;
        return;
      }
    }
    // Reached by unknown paths and also by a known object with a method and suffix that no branch
    // above takes.
    not_found();
  }

  void handle_put(const httplib::Request& req, httplib::Response& res) {
    auto s = take_script_and_wait("storage", req);
    std::lock_guard lock(mutex);
    if (s && s->status) {
      res.status = *s->status;
      if (!s->body.empty()) res.set_content(s->body, "application/xml");
      return;
    }
    std::string rest = req.path.substr(5);  // after "/put/"
    auto slash = rest.find('/');
    auto it = objects.find(rest.substr(0, slash));
    // Without a slash the whole rest was looked up as an id, so the missing part number has to be
    // refused here before substr uses slash.
    if (slash == std::string::npos || it == objects.end()) {
      res.status = 404;
      return;
    }
    // A second PUT of the same part replaces the first, which lets a client retry. The size is not
    // judged until completion.
    it->second.parts[static_cast<std::uint32_t>(std::stoul(rest.substr(slash + 1)))] = req.body;
    res.status = 200;
  }

  // Picks the bytes under the lock, then sends them without it, so a slow download does not hold
  // up other requests. Pauses come from chunk_delay_ms; delay_ms is not read here. A script
  // without a status can still swap the body, ignore the range or cut the transfer.
  void handle_get(const httplib::Request& req, httplib::Response& res) {
    std::optional<Script> s;
    std::shared_ptr<const std::string> bytes;
    {
      std::lock_guard lock(mutex);
      record("storage", req);
      s = take_script(req);
      if (s && s->status) {
        // Storage hosts explain their refusals in a body.
        res.status = *s->status;
        if (!s->body.empty()) res.set_content(s->body, "application/xml");
        return;
      }
      auto it = objects.find(req.path.substr(5));  // after "/get/"
      if (it == objects.end() || !it->second.complete) {
        res.status = 404;
        return;
      }
      bytes = s && !s->body.empty() ? std::make_shared<const std::string>(s->body) : it->second.bytes;
    }
    const Script script = s.value_or(Script{});
    std::uint64_t from = 0;
    // A range without a start is negative in httplib and is served from 0. The end of the range is
    // not used: the answer runs to the last byte, and Content-Range says so, as in "bytes
    // 40-99/100" for a start of 40 in 100 bytes.
    if (!req.ranges.empty() && !script.ignore_range) from = static_cast<std::uint64_t>(std::max<ssize_t>(0, req.ranges[0].first));
    if (from > bytes->size()) from = bytes->size();
    const std::size_t drop = script.drop_after.value_or(SIZE_MAX);
    const int delay = script.chunk_delay_ms;
    // A chunk of 0 would write nothing and never advance, so at least one byte is sent each time.
    const std::size_t chunk = std::max<std::size_t>(1, script.chunk_bytes);
    // A scripted Content-Range replaces the header text alone; the bytes still start at the
    // position worked out above.
    if (script.content_range) {
      res.status = 206;
      res.set_header("Content-Range", *script.content_range);
    } else if (!req.ranges.empty() && !script.ignore_range) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                          std::to_string(bytes->empty() ? 0 : bytes->size() - 1) + "/" +
                                          std::to_string(bytes->size()));
    } else {
      res.status = 200;
    }
    // Served chunk by chunk, without a length when cut or slowed, so httplib never re-slices.
    res.set_chunked_content_provider("application/octet-stream",
        [bytes, from, drop, delay, chunk, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          const std::size_t at = from + sent;
          if (at >= bytes->size()) {
            sink.done();
            return true;
          }
          if (sent >= drop) return false;  // cut the connection
          if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          // Taking drop - sent into the minimum makes the cut exact: 100 bytes in chunks of 30
          // with a drop of 50 send 30, then 20, then fail. A drop at or past the end has no
          // effect, as the end is tested first.
          std::size_t n = std::min<std::size_t>({chunk, bytes->size() - at, drop - sent});
          if (!sink.write(bytes->data() + at, n)) return false;
          sent += n;
          return true;
        });
  }
};

CloudFake::CloudFake() : impl_(std::make_unique<Impl>()) {
  // The handlers capture this and the threads refer to the Impl, so the object must stay in place
  // while the servers run.
  auto& i = *impl_;
  auto api = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle_api(req, res); };
  i.api.Get(".*", api);
  i.api.Post(".*", api);
  i.api.Delete(".*", api);
  i.api.Put(".*", api);
  i.storage.Put("/put/.*", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle_put(req, res); });
  i.storage.Get("/get/.*", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle_get(req, res); });
  i.api_port = i.api.bind_to_any_port("127.0.0.1");
  i.storage_port = i.storage.bind_to_any_port("127.0.0.2");
  // Must come before the threads start: throwing with a running std::thread member would end the
  // program when it is destroyed.
  if (i.api_port <= 0 || i.storage_port <= 0) throw std::runtime_error("cloud fake: cannot bind");
  i.api_thread = std::thread([&i] { i.api.listen_after_bind(); });
  i.storage_thread = std::thread([&i] { i.storage.listen_after_bind(); });
  // A stop before the accept loop runs would be lost and the join would wait forever.
  while (!i.api.is_running() || !i.storage.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CloudFake::~CloudFake() {
  // Both servers are stopped first, since each join waits for its listen call to return; the Impl
  // may go only after both threads have ended.
  impl_->api.stop();
  impl_->storage.stop();
  impl_->api_thread.join();
  impl_->storage_thread.join();
}

std::string CloudFake::base() const { return "http://127.0.0.1:" + std::to_string(impl_->api_port); }
std::string CloudFake::storage_base() const { return "http://127.0.0.2:" + std::to_string(impl_->storage_port); }

void CloudFake::add_device(const std::string& token, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[token] = name;
}
void CloudFake::set_part_size(std::uint64_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->part_size = bytes;
}
void CloudFake::set_initial_links(std::uint32_t count) {
  std::lock_guard lock(impl_->mutex);
  impl_->initial_links = count;
}
void CloudFake::script(Script s) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(s));
}
// Returns a copy made under the lock, so later requests do not change what the test is looking at.
std::vector<CloudFake::Recorded> CloudFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}
void CloudFake::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}
std::size_t CloudFake::change_count() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->objects.begin(), impl_->objects.end(), [](const auto& o) {
    return o.second.kind == "change" && o.second.complete;
  }));
}
std::size_t CloudFake::backup_count() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->objects.begin(), impl_->objects.end(), [](const auto& o) {
    return o.second.kind == "backup" && o.second.complete;
  }));
}
// An upload that is not completed gives none, just like an unknown id.
std::optional<std::string> CloudFake::object_bytes(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->objects.find(id);
  if (it == impl_->objects.end() || !it->second.complete) return std::nullopt;
  return *it->second.bytes;
}
// The names come in the order of the object ids as text, which is neither sorted by name nor
// always the order of creation.
std::vector<std::string> CloudFake::blob_names() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> names;
  for (const auto& [id, o] : impl_->objects) {
    if (o.kind == "blob" && o.complete) names.push_back(o.name);
  }
  return names;
}

}  // namespace pendrel::testing
