// The benchmark process's own work so far, figures that the rest of the machine changes little
// (its processor time, of all its threads) or not at all (the bytes it has given the disk).
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace pendrel::bench {

// User and system time of every thread of the process, in seconds.
inline double process_cpu_seconds() {
  rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The bytes of file content the process has given the disk to write ("write_bytes" of
// /proc/self/io: pages it dirtied), 0 where the kernel does not count them.
inline std::int64_t process_disk_write_bytes() {
  std::ifstream in("/proc/self/io");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("write_bytes: ", 0) == 0) return std::stoll(line.substr(13));
  }
  return 0;
}

}  // namespace pendrel::bench
