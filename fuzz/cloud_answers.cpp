// Answers of the cloud service, read as records by the client: every record type from the same
// bytes, and the details of an error answer. The reader refuses with Unreadable only.
#include "cloud/messages.h"
#include "fuzz_support.h"

using namespace pendrel;

namespace {

template <typename R>
void read_as(std::string_view body) {
  try {
    (void)server::parse_record<R>(body);
  } catch (const server::Unreadable&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto body = fuzz::text(data, size);
  read_as<server::Started>(body);
  read_as<server::PartUrls>(body);
  read_as<server::Uploaded>(body);
  read_as<server::CloudBackup>(body);
  read_as<server::CloudBackups>(body);
  read_as<server::DownloadLink>(body);
  read_as<server::SyncChanges>(body);
  read_as<server::SyncBlobs>(body);
  try {
    auto error = server::parse_record<server::ErrorBody>(body);
    (void)server::detail_number(error.error.details, "max_bytes");
    (void)server::parts_needed(error.error.details);
  } catch (const server::Unreadable&) {
  }
  return 0;
}
