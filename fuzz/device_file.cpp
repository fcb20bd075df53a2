// device.json: never fails, and what it reads renders to a file that reads back the same.
#include "core/device/device.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dir = fuzz::fresh_folder("device_file");
  fuzz::write_file(dir / "device.json", fuzz::text(data, size));
  auto device = device::read_device_file(dir);
  if (!device) return 0;
  fuzz::write_file(dir / "device.json", device::render_device(*device));
  auto again = device::read_device_file(dir);
  FUZZ_CHECK(again && *again == *device);
  return 0;
}
