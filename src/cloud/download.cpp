#include "cloud/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace pendrel::cloud {

namespace {

AppError io_error(const std::string& what) { return AppError::io_errno(what, errno); }

class PartFile {
 public:
  explicit PartFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw io_error("cannot create " + path.filename().string());
  }
  ~PartFile() { close(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw io_error("cannot write the download");
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void restart() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) throw io_error("cannot restart the download");
  }
  void finish(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0) throw io_error("cannot flush the download");
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw io_error("cannot close the download");
    std::error_code ec;
    std::filesystem::rename(path_, target, ec);
    if (ec) throw AppError::io("cannot move the download into place: " + ec.message(), is_disk_full_errno(ec.value()));
  }
  // Closes and deletes the part file (a failed or cancelled download).
  void discard() {
    close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::filesystem::path path_;
  int fd_ = -1;
};

ObjectLink ask_link(const ServiceClient& client, std::optional<std::string_view> token, const std::string& id) {
  Answer answer = call_service(client, Method::Get, fmt::format("/v1/backups/{}/download", id), token, std::nullopt);
  DownloadLink link = read_answer<DownloadLink>(answer);
  return {link.url, link.size_bytes};
}

// The start of a "bytes a-b/c" Content-Range, or nullopt.
std::optional<std::uint64_t> range_start(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-range") continue;
    std::string_view v = value;
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (char c : v) {
      if (c < '0' || c > '9') break;
      if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
    }
    if (digits == 0 || digits >= v.size() || v[digits] != '-') return std::nullopt;
    return n;
  }
  return std::nullopt;
}

}  // namespace

void download_object(const ServiceClient& client, std::optional<std::string_view> token, const std::string& id,
                     const std::optional<ObjectLink>& given, const std::filesystem::path& target, CancelFlag& cancel,
                     const Progress& progress) {
  check_id(id);
  ObjectLink link = given ? *given : ask_link(client, token, id);
  check_link(link.url, client.local_base);
  const std::uint64_t expected = link.size;

  std::filesystem::path part_path = target;
  part_path.replace_extension("part");
  PartFile part(part_path);
  auto fail = [&](AppError error) -> AppError {
    part.discard();
    return error;
  };

  std::uint64_t offset = 0;
  int failures = 0;
  for (;;) {
    if (cancel.raised()) throw fail(AppError::cancelled());
    const std::uint64_t attempt_start = offset;
    bool retryable = true;

    http::Request request;
    request.url = link.url;
    if (offset > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
    bool got_403 = false;
    bool first_chunk = true;
    long answer_status = 0;
    std::optional<std::uint64_t> answer_range;
    std::optional<AppError> io_failure;
    request.stream_every_answer = true;
    request.cancelled = [&cancel] { return cancel.raised(); };
    request.on_start = [&](long status, const http::Headers& headers) {
      answer_status = status;
      answer_range = range_start(headers);
      if (status == 403) got_403 = true;
      // The body of any other answer is not wanted: its status decides.
      return status == 200 || status == 206;
    };
    request.on_chunk = [&](std::string_view chunk) {
      const long status = answer_status;
      if (status != 200 && status != 206) return false;
      try {
        if (first_chunk) {
          first_chunk = false;
          if (status == 200 && offset > 0) {
            // The storage host ignored the range: start over from the first byte.
            part.restart();
            offset = 0;
          } else if (status == 206 && answer_range != offset) {
            // A partial answer that does not continue where we stand would corrupt the file.
            retryable = false;
            return false;
          }
        }
        if (cancel.raised()) return false;
        if (chunk.size() > expected - offset) {
          offset += chunk.size();
          retryable = false;
          return false;
        }
        part.append(chunk);
        offset += chunk.size();
        if (progress) progress(offset, expected);
        return true;
      } catch (const AppError& e) {
        io_failure = e;
        return false;
      }
    };

    long status = 0;
    // Ended by the minimum rate or a stall: a failure even when some bytes came, so that a
    // storage host that only trickles is given up like one that sends nothing.
    bool too_slow = false;
    try {
      http::Response response = client.transfer_client->send(request);
      status = response.status;
    } catch (const http::TransportError& e) {
      // A broken connection or a stopped body: judged below by how far the file got. An answer
      // whose body was refused keeps its status.
      if (answer_status != 200 && answer_status != 206) status = answer_status;
      too_slow = e.kind() == http::TransportError::Kind::Timeout;
    } catch (const std::exception&) {
      if (answer_status != 200 && answer_status != 206) status = answer_status;
    }
    if (io_failure) throw *io_failure;  // the part file stays for the caller to clear
    if (status == 200 && offset > 0 && first_chunk && expected > 0) {
      // An empty 200 to a resumed request: nothing of the object came back.
      retryable = true;
    }
    if (status == 200 && first_chunk && attempt_start > 0) {
      part.restart();
      offset = 0;
    }
    if (got_403 || status == 403) {
      ObjectLink fresh;
      try {
        fresh = ask_link(client, token, id);
        check_link(fresh.url, client.local_base);
      } catch (const AppError& e) {
        throw fail(e);
      }
      link.url = fresh.url;
    } else if (status != 0 && status != 200 && status != 206) {
      retryable = status == 408 || status == 429 || (status >= 500 && status <= 599);
    } else if (offset == expected && retryable) {
      if (cancel.raised() && offset != expected) throw fail(AppError::cancelled());
      try {
        part.finish(target);
      } catch (const AppError&) {
        throw;
      }
      return;
    }

    if (cancel.raised()) throw fail(AppError::cancelled());
    failures = offset > attempt_start && !too_slow ? 0 : failures + 1;
    if (failures > 4 || !retryable) throw fail(AppError::server_unreachable("the backup download kept failing"));
    if (!cancel.wait_for(client.seconds(1ull << failures))) throw fail(AppError::cancelled());
  }
}

}  // namespace pendrel::cloud
