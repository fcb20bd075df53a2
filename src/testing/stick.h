// USB sticks for the tests of what an export leaves on one: each can be taken out (its mount point
// folder left, empty) and put back on another device, as a stick's file system mounted again
// shows its files. Included by test files only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/folder_views.h"
#include "testing/temp_dir.h"

namespace pendrel::testing {

inline std::uint64_t device_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_dev) : 0;
}

// A stick as the tests of exports use one: in, away (its mount point folder left, empty), or put
// back under another device number.
class Stick {
 public:
  virtual ~Stick() = default;
  // Empty where the stick could be made; else why not (the test skips with it).
  virtual std::string why_not() const = 0;
  virtual const std::filesystem::path& path() const = 0;
  // Taken out: its mount point folder shows, empty.
  virtual void away() = 0;
  // Put back (or mounted again while in), on another device.
  virtual void put_back() = 0;
  // In, and as if freshly put in: nothing of an earlier mount's caches is left.
  virtual void as_it_was() = 0;
  // What it holds (or a digest of it), seen while it is away: the same before and after a run
  // that must not touch it.
  virtual std::string contents() const = 0;
  // Whether its file system keeps each file's mode (exFAT shows one mode for every file).
  virtual bool keeps_modes() const = 0;
  virtual const char* kind() const = 0;
};

// A FUSE view of a folder that stands in for a stick: every file of it gets another inode number
// when it is put back.
class ViewStick : public Stick {
 public:
  // `source` holds the stick's files; they show at `at`.
  ViewStick(const std::filesystem::path& source, const std::filesystem::path& at) : source_(source), at_(at) {
    std::filesystem::create_directories(source_);
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_));
  }
  std::string why_not() const override { return views_.empty() ? std::string() : views_.front()->why_not(); }
  const std::filesystem::path& path() const override { return at_; }
  std::string contents() const override {
    std::string listed;
    for (const std::string& name : tree_in(source_)) listed += name + "\n";
    return listed;
  }
  bool keeps_modes() const override { return true; }
  const char* kind() const override { return "FUSE view"; }

  void away() override {
    while (!views_.empty()) views_.pop_back();
  }
  // Every file of it gets another inode number (the names that are one file kept together, each
  // file's bytes, mode and modification time kept), and a view of it is mounted anew over the
  // last one, which keeps its device number meanwhile, so the new one is on another device.
  void put_back() override {
    const std::uint64_t before = device_of(at_);
    std::map<std::uint64_t, std::filesystem::path> renumbered;  // the old inode number, and a name it has now
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(source_)) {
      if (std::filesystem::is_regular_file(entry.symlink_status())) files.push_back(entry.path());
    }
    for (const std::filesystem::path& file : files) {
      struct stat info {};
      ASSERT_EQ(::lstat(file.c_str(), &info), 0);
      const std::filesystem::path copy = file.parent_path() / "renumbered";
      if (const auto done = renumbered.find(info.st_ino); done != renumbered.end()) {
        std::filesystem::create_hard_link(done->second, copy);
      } else {
        std::filesystem::copy_file(file, copy);
        std::filesystem::permissions(copy, std::filesystem::status(file).permissions());
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        renumbered.emplace(info.st_ino, file);
      }
      std::filesystem::rename(copy, file);
    }
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_, !views_.empty()));
    ASSERT_TRUE(views_.back()->made()) << views_.back()->why_not();
    ASSERT_NE(device_of(at_), before) << "mounted again on the same device";
  }
  void as_it_was() override {
    while (!views_.empty()) views_.pop_back();
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_));
    ASSERT_TRUE(views_.back()->made()) << views_.back()->why_not();
  }

 private:
  std::filesystem::path source_;
  std::filesystem::path at_;
  std::vector<std::unique_ptr<FolderView>> views_;  // the last one on top
};

// A real exFAT stick: an image mounted through a loop device by the exFAT FUSE driver; put back
// on another loop device, so under another device number. Each is formatted anew, so two sticks
// have file systems of other serial numbers, as two sticks bought apart do.
class ExFatStick : public Stick {
 public:
  explicit ExFatStick(const std::filesystem::path& under) : ExFatStick(under / "exfat.img", under / "exfat") {}
  // A stick of its own image `image`, mounted at `at`: another stick's mount point, for one put
  // in its place.
  ExFatStick(const std::filesystem::path& image, const std::filesystem::path& at) : volume_(image, at) {
    volume_.mount();
  }
  std::string why_not() const override { return volume_.why_not(); }
  const std::filesystem::path& path() const override { return volume_.path(); }
  // The image's bytes, told by a digest of each mebibyte of them: read through one small buffer
  // rather than held whole, a copy of the image at every look costs a sanitized test more than
  // the mounts do.
  std::string contents() const override {
    std::ifstream in(volume_.image(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + volume_.image().string());
    std::string digests;
    std::vector<char> chunk(std::size_t{1} << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      const std::string_view bytes(chunk.data(), static_cast<std::size_t>(in.gcount()));
      digests += std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string_view>{}(bytes)) + "\n";
    }
    return digests;
  }
  bool keeps_modes() const override { return false; }
  const char* kind() const override { return "exFAT"; }

  void away() override { volume_.unmount(); }
  void put_back() override {
    const std::uint64_t before = device_of(volume_.path());  // its folder's, where it is away
    ASSERT_TRUE(volume_.mount()) << volume_.why_not();
    ASSERT_NE(device_of(volume_.path()), before) << "mounted again on the same device";
  }
  void as_it_was() override {
    volume_.unmount();
    ASSERT_TRUE(volume_.mount()) << volume_.why_not();
  }

 private:
  ExFatVolume volume_;
};

}  // namespace pendrel::testing
