/*
 * Uploads one file part by part over links the service hands out. upload_object_answer checks the
 * service's plan against the local size before anything goes to storage; upload_parts then holds
 * one part at a time in memory and passes it to put_part, whose result decides between going on,
 * waiting and failing. Links are fetched when a part lacks one, together with those missing for
 * the rest of its group. One UploadJob serves all sends of an upload, so the reported progress
 * does not fall when a part is repeated. Once the plan is accepted, an exception triggers a DELETE
 * and is then passed on.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cloud/transfer.h"

namespace pendrel::cloud {

namespace {

struct UploadJob {
  std::string id;
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::atomic<std::uint64_t> reported{0};
};

using PartLinks = std::map<std::uint32_t, std::string>;

// pread may return fewer bytes than asked for, so it is repeated until the part is full. If the
// file has shrunk since its size was taken, pread returns 0 and the result is an io error, not a
// short part.
std::vector<char> read_part(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io_errno("cannot open the upload", errno);
  std::vector<char> buffer(static_cast<std::size_t>(length));
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is built before close, which may overwrite errno.
      std::string why = n < 0 ? system_error_text(errno) : "the file ended early";
      ::close(fd);
      throw AppError::io("cannot read the upload: " + why);
    }
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return buffer;
}

void store_links(PartLinks& links, const std::vector<PartUrl>& parts, bool local_base) {
  for (const auto& part : parts) {
    check_link(part.url, local_base);
    links[part.number] = part.url;
  }
}

enum class PutResult { Done, Retry, Refused, Forbidden, Cancelled };

PutResult put_part(const ServiceClient& client, const std::string& url, const std::vector<char>& bytes,
                   std::uint64_t offset, UploadJob& job, const Progress& progress, CancelFlag& cancel) {
  http::Request request;
  request.method = "PUT";
  request.url = url;
  request.total_timeout = std::chrono::seconds(1800);
  request.body_size = bytes.size();
  request.cancelled = [&cancel] { return cancel.raised(); };
  // Only the status of the answer counts: its body, whatever its size, is dropped as it comes.
  request.stream_every_answer = true;
  request.on_chunk = [](std::string_view) { return true; };
  std::size_t sent = 0;        // bytes handed to the HTTP client
  std::size_t piece_end = 0;   // end of the piece being handed over
  bool cancelled = false;
  request.body_source = [&](char* into, std::size_t max) -> std::size_t {
    // A new piece starts only when the previous one is fully handed over, so the cancel flag and
    // the progress are handled once per piece, however small max is.
    if (sent == piece_end) {
      if (sent == bytes.size()) return 0;
      if (cancel.raised()) {
        cancelled = true;
        return http::Request::kAbortBody;
      }
      piece_end = std::min(bytes.size(), sent + kPieceSize);
      std::uint64_t position = offset + piece_end;
      std::uint64_t previous = job.reported.load();
      // A failed exchange reloads previous, so the loop ends with the position stored or a higher
      // one found. A part of 300000 bytes at offset 0 reports 262144 and 300000; sent again, it
      // reports 300000 twice.
      while (previous < position && !job.reported.compare_exchange_weak(previous, position)) {
      }
      if (progress) progress(std::max(previous, position), job.size);
    }
    std::size_t n = std::min(max, piece_end - sent);
    std::memcpy(into, bytes.data() + sent, n);
    sent += n;
    return n;
  };
  long status = 0;
  try {
    status = client.transfer_client->send(request).status;
  } catch (const std::exception&) {
    // A cancelled body also surfaces as an exception, so the flags tell it from a broken
    // connection, which is worth a retry.
    return cancelled || cancel.raised() ? PutResult::Cancelled : PutResult::Retry;
  }
  if (status >= 200 && status <= 299) return PutResult::Done;
  if (status == 403) return PutResult::Forbidden;
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return PutResult::Retry;
  return PutResult::Refused;
}

void upload_parts(const std::vector<std::uint32_t>& numbers, const ServiceClient& client,
                  std::optional<std::string_view> token, UploadJob& job, PartLinks links, const Progress& progress,
                  CancelFlag& cancel) {
  for (std::size_t group = 0; group < numbers.size(); group += 4) {
    const std::size_t group_end = std::min(numbers.size(), group + 4);
    for (std::size_t i = group; i < group_end; ++i) {
      const std::uint32_t n = numbers[i];
      // Numbers may come from the service's list of missing parts. A 0 would wrap n - 1, and a
      // number past the plan would wrap size - offset. For 120000 bytes in parts of 50000, part 3
      // starts at 100000 and has 20000 bytes.
      if (n < 1 || n > job.part_count) throw AppError::server("unexpected upload plan");
      const std::uint64_t offset = (static_cast<std::uint64_t>(n) - 1) * job.part_size;
      const std::uint64_t length = std::min(job.size - offset, job.part_size);
      std::vector<char> bytes = read_part(job.path, offset, length);
      int attempts = 0;
      for (;;) {
        if (cancel.raised()) throw AppError::cancelled();
        if (!links.contains(n)) {
          std::vector<std::uint32_t> ask;
          for (std::size_t j = i; j < group_end; ++j) {
            // Collects this part and the later ones of the group that lack a link, without
            // repeats. For parts 1 to 10 with no links, the requests are 1-4, 5-8 and 9-10. In an
            // unsorted list, numbers below n wait for their own turn.
            if (numbers[j] >= n && !links.contains(numbers[j]) &&
                std::find(ask.begin(), ask.end(), numbers[j]) == ask.end()) {
              ask.push_back(numbers[j]);
            }
          }
          Answer answer = call_service(client, Method::Post, fmt::format("/v1/backups/{}/part-urls", job.id), token,
                                       nlohmann::json{{"parts", ask}});
          store_links(links, read_answer<PartUrls>(answer).parts, client.local_base);
        }
        auto link = links.find(n);
        if (link == links.end()) throw AppError::server("no link for a part");
        PutResult result = put_part(client, link->second, bytes, offset, job, progress, cancel);
        if (result == PutResult::Done) break;
        if (result == PutResult::Cancelled) throw AppError::cancelled();
        if (result == PutResult::Forbidden) links.erase(n);
        ++attempts;
        if (attempts >= 5 || result == PutResult::Refused) {
          throw AppError::server_unreachable(fmt::format("cloud storage did not accept part {}", n));
        }
        // The waits are 2, 4, 8 and 16 units after failures one to four; the fifth has already
        // thrown above. A 403 counts as a failure too.
        if (!cancel.wait_for(client.seconds(1ull << std::min(attempts, 4)))) throw AppError::cancelled();
      }
    }
  }
}

}  // namespace

std::variant<Answer, AlreadyStored> upload_object_answer(const ServiceClient& client,
                                                         std::optional<std::string_view> token,
                                                         const UploadKind& kind, const std::filesystem::path& path,
                                                         const Progress& progress, CancelFlag& cancel,
                                                         const std::function<void(const Answer&)>& check_completion) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) throw AppError::io("cannot read the upload's size: " + ec.message());

  nlohmann::json start = {{"size_bytes", size}};
  if (kind.type == UploadKind::Type::Change) start["kind"] = "change";
  if (kind.type == UploadKind::Type::Blob) {
    start["kind"] = "blob";
    start["name"] = kind.name;
  }
  Sent sent = send_request(client, Method::Post, "/v1/backups", token, start);
  if (auto* error = std::get_if<ErrorAnswer>(&sent)) {
    if (error->code == "blob_exists") return AlreadyStored{};
    throw map_server_error(*error);
  }
  Started plan = read_answer<Started>(std::get<Answer>(sent));
  // The zero test comes first because the division follows. The quotient is rounded up through the
  // remainder: 120000 / 50000 is 2 with a rest, so 3 parts; an empty file needs 0.
  if (plan.part_size == 0 || plan.part_size > kMaxPartSize ||
      plan.part_count != size / plan.part_size + (size % plan.part_size != 0 ? 1 : 0)) {
    throw AppError::server("unexpected upload plan");
  }
  check_id(plan.id);
  PartLinks links;
  store_links(links, plan.parts, client.local_base);

  UploadJob job;
  job.id = plan.id;
  job.path = path;
  job.size = size;
  job.part_size = plan.part_size;
  job.part_count = plan.part_count;

  try {
    std::vector<std::uint32_t> all(plan.part_count);
    for (std::uint32_t n = 1; n <= plan.part_count; ++n) all[n - 1] = n;
    upload_parts(all, client, token, job, std::move(links), progress, cancel);
    for (int round = 0;; ++round) {
      Sent done = send_request(client, Method::Post, fmt::format("/v1/backups/{}/complete", job.id), token, std::nullopt);
      if (auto* answer = std::get_if<Answer>(&done)) {
        // Runs before the answer is moved out. upload_object relies on its record being filled by
        // the time an Answer is returned.
        check_completion(*answer);
        return std::move(*answer);
      }
      const auto& error = std::get<ErrorAnswer>(done);
      // Only the first refusal sends parts again, so there are at most two completions. The
      // missing parts start without links, and fresh ones are asked for.
      if (round == 0 && error.code == "backup_incomplete") {
        auto needed = parts_needed(error.details);
        if (needed && !needed->empty()) {
          upload_parts(*needed, client, token, job, PartLinks{}, progress, cancel);
          continue;
        }
      }
      throw map_server_error(error);
    }
  } catch (...) {
    try {
      call_service(client, Method::Delete, fmt::format("/v1/backups/{}", job.id), token, std::nullopt);
    } catch (...) {
      // The abort's own failure does not change the outcome.
    }
    throw;
  }
}

}  // namespace pendrel::cloud
