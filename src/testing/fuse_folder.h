// Test helper: a folder of a FUSE file system, for the tests of what is written where the file
// system refuses unnamed files and renames that keep or swap names.
#pragma once

#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pendrel::testing {

// A folder of a FUSE file system for as long as it lives (bindfs over a folder of its own): it
// refuses unnamed files and renames that keep or swap names, as USB sticks (FAT) and office
// shares do. reason() says why it could not be made, where it could not.
class FuseFolder {
 public:
  explicit FuseFolder(const std::filesystem::path& under) : source_(under / "source"), path_(under / "mounted") {
    std::filesystem::create_directory(source_);
    std::filesystem::create_directory(path_);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "no /dev/fuse to mount a FUSE folder with";
      return;
    }
    if (run({"bindfs", source_.string(), path_.string()}) != 0) {
      reason_ = "bindfs could not mount a FUSE folder (not installed, or no right to mount)";
      return;
    }
    mounted_ = true;
    struct statfs info {};
    constexpr long kFuseMagic = 0x65735546;
    if (::statfs(path_.c_str(), &info) != 0 || info.f_type != kFuseMagic) reason_ = "bindfs mounted no FUSE folder";
  }
  ~FuseFolder() {
    if (mounted_ && run({"fusermount3", "-u", path_.string()}) != 0) run({"umount", path_.string()});
  }
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  // Runs a program found on PATH to its end: its exit status, or -1.
  static int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::filesystem::path source_;
  std::filesystem::path path_;
  std::string reason_;
  bool mounted_ = false;
};

}  // namespace pendrel::testing
