// Answers of the cloud service, read as records by the client: every record type from the same
// bytes, and the details of an error answer. The reader refuses with Unreadable only.
#include "cloud/messages.h"
#include "fuzz_support.h"

using namespace pendrel;

namespace {

template <typename R>
void read_as(std::string_view body) {
  try {
    (void)cloud::parse_record<R>(body);
  } catch (const cloud::Unreadable&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto body = fuzz::text(data, size);
  read_as<cloud::Started>(body);
  read_as<cloud::PartUrls>(body);
  read_as<cloud::Uploaded>(body);
  read_as<cloud::CloudBackup>(body);
  read_as<cloud::CloudBackups>(body);
  read_as<cloud::DownloadLink>(body);
  read_as<cloud::SyncChanges>(body);
  read_as<cloud::SyncBlobs>(body);
  try {
    auto error = cloud::parse_record<cloud::ErrorBody>(body);
    (void)cloud::detail_number(error.error.details, "max_bytes");
    (void)cloud::parts_needed(error.error.details);
  } catch (const cloud::Unreadable&) {
  }
  return 0;
}
