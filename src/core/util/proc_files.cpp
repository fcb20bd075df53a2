/*
 * Builds paths under a replaceable root folder, /proc by default, with one mutex guarding both the
 * lookup and the replacement of that root.
 */
#include "core/util/proc_files.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace pendrel::util {

namespace {

std::mutex root_mutex;
std::filesystem::path& root() {
  // Allocated once and never freed, so the path stays usable even while static objects are
  // destroyed at exit.
  static auto* path = new std::filesystem::path("/proc");
  return *path;
}

}  // namespace

std::filesystem::path proc_file(std::string_view rest) {
  std::lock_guard lock(root_mutex);
  return root() / rest;
}

bool proc_files_readable() {
  return ::access(proc_file("self/stat").c_str(), R_OK) == 0 &&
         ::access(proc_file(std::to_string(::getpid()) + "/stat").c_str(), R_OK) == 0;
}

void set_proc_root_for_tests(std::filesystem::path path) {
  std::lock_guard lock(root_mutex);
  root() = path.empty() ? std::filesystem::path("/proc") : std::move(path);
}

}  // namespace pendrel::util
