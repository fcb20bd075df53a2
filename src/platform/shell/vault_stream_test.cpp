/*
 * Drives the body stream over real sealed files from a test store, through the same request
 * function the window uses. AsyncRead collects a body by chained asynchronous reads on a main
 * loop; the other tests read synchronously. Between them they cover whole and partial bodies, a
 * damaged segment, cancellation and the release of the file, which is observed by counting this
 * process's open descriptors. The sizes are chosen around segments of 65536 bytes.
 */
#include "platform/shell/vault_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/vault/scheme.h"
#include "core/vault/test_store.h"

namespace pendrel::shell {
namespace {

namespace fs = std::filesystem;

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 gen(5);
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// Open descriptors of this process that point at `path`.
int open_handles_to(const fs::path& path) {
  int count = 0;
  // Entries here are symbolic links to what each descriptor refers to. One that cannot be read
  // gives an empty path and an error code instead of throwing, so it is not counted.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == path) ++count;
  }
  return count;
}

class VaultStream : public ::testing::Test {
 protected:
  // The body of the scheme's answer for `id`, as the window hands it to WebKit.
  GInputStream* open(const std::string& id, std::optional<std::string> range = std::nullopt) {
    std::vector<vault::HttpHeader> headers;
    if (range) headers.emplace_back("Range", *range);
    vault::VaultResponse answer = vault::handle_vault_request("GET", "/" + id, headers, store.lookup());
    // A whole file answers 200 and a range 206.
    EXPECT_TRUE(answer.status == 200 || answer.status == 206) << answer.status;
    return new_vault_body_stream(std::move(answer.body));
  }

  void damage(const std::string& id, std::uint64_t segment) { vault::testing::damage_segment(store.blob_path(id), segment); }

  vault::testing::TestStore store;
};

// WebKit's way: asynchronous reads on the main loop, each run on a GIO worker thread.
struct AsyncRead {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::string got;
  GError* error = nullptr;
  ~AsyncRead() {
    g_main_loop_unref(loop);
    if (error != nullptr) g_error_free(error);
  }

  // Appends one chunk and asks for the next. A null result (with `error` set) or an empty block
  // (the end) quits the loop instead. The next read starts only from here, because a GInputStream
  // allows one pending operation at a time.
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<AsyncRead*>(data);
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &self->error);
    if (bytes == nullptr || g_bytes_get_size(bytes) == 0) {
      if (bytes != nullptr) g_bytes_unref(bytes);
      g_main_loop_quit(self->loop);
      return;
    }
    gsize size = 0;
    const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    self->got.append(data_ptr, size);
    g_bytes_unref(bytes);
    g_input_stream_read_bytes_async(G_INPUT_STREAM(source), 16384, G_PRIORITY_DEFAULT, nullptr, on_read, self);
  }

  // Returns after on_read has quit the loop, so `got` and `error` are final by then. The callbacks
  // hold a plain pointer to this object, which must live until that point.
  void run(GInputStream* stream) {
    g_input_stream_read_bytes_async(stream, 16384, G_PRIORITY_DEFAULT, nullptr, on_read, this);
    g_main_loop_run(loop);
  }
};

TEST_F(VaultStream, ReadsWholeFilesAndRangesAcrossSegmentsAsynchronously) {
  const std::string bytes = pattern(3 * 65536 + 777);
  const std::string id = store.add("scan.pdf", bytes);
  // Both ends of a range are included: 140000 - 65000 + 1 = 75001 bytes. They come from three
  // segments: the last 536 bytes of segment 0, all 65536 of segment 1 and the first 8929 of
  // segment 2.
  for (const auto& [range, start, count] :
       {std::tuple<std::optional<std::string>, std::size_t, std::size_t>{std::nullopt, 0, bytes.size()},
        {"bytes=65000-140000", 65000, 75001}}) {
    SCOPED_TRACE(range.value_or("whole"));
    GInputStream* stream = open(id, range);
    AsyncRead read;
    read.run(stream);
    EXPECT_EQ(read.error, nullptr);
    EXPECT_EQ(read.got, bytes.substr(start, count));
    g_object_unref(stream);
  }
}

TEST_F(VaultStream, ADamagedSegmentFailsTheReadAfterTheBytesBeforeIt) {
  const std::string bytes = pattern(4 * 65536);
  const std::string id = store.add("scan.pdf", bytes);
  // Segments count from 0, so 0 and 1 stay intact and 131072 bytes must arrive before the error.
  damage(id, 2);
  GInputStream* stream = open(id);
  AsyncRead read;
  read.run(stream);
  ASSERT_NE(read.error, nullptr);
  EXPECT_TRUE(g_error_matches(read.error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA)) << read.error->message;
  EXPECT_EQ(read.got, bytes.substr(0, 2 * 65536));  // not one byte of the damaged segment

  // Every later read fails the same way.
  char buffer[100];
  GError* again = nullptr;
  EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &again), -1);
  EXPECT_TRUE(g_error_matches(again, G_IO_ERROR, G_IO_ERROR_INVALID_DATA));
  g_clear_error(&again);
  g_object_unref(stream);
}

TEST_F(VaultStream, ACancelledReadDecryptsNothingAndTheStreamGoesOn) {
  const std::string bytes = pattern(200000);
  const std::string id = store.add("scan.pdf", bytes);
  GInputStream* stream = open(id);
  GCancellable* cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  // Larger than one segment: filling it takes 65536 bytes from the first and 34464 from the
  // second, so g_input_stream_read_all has to read more than once.
  std::vector<char> buffer(100000);
  GError* error = nullptr;
  EXPECT_EQ(g_input_stream_read(stream, buffer.data(), buffer.size(), cancellable, &error), -1);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_clear_error(&error);
  g_object_unref(cancellable);

  gsize got = 0;
  ASSERT_TRUE(g_input_stream_read_all(stream, buffer.data(), buffer.size(), &got, nullptr, &error));
  // Starting at byte 0 shows that the cancelled read did not move the position.
  EXPECT_EQ(std::string(buffer.data(), got), bytes.substr(0, buffer.size()));
  g_object_unref(stream);
}

TEST_F(VaultStream, ClosingEarlyOrDroppingTheStreamReleasesTheSealedFile) {
  const std::string bytes = pattern(300000);
  const std::string id = store.add("scan.pdf", bytes);
  const fs::path blob = store.blob_path(id);
  // A baseline: the store keeps no descriptor open, so the later counts come from the streams
  // alone.
  ASSERT_EQ(open_handles_to(blob), 0);

  GInputStream* closed = open(id);
  char buffer[1000];
  // 1000 of 300000 bytes leave the body unfinished, so the file must still be open afterwards.
  ASSERT_EQ(g_input_stream_read(closed, buffer, sizeof buffer, nullptr, nullptr), 1000);
  EXPECT_EQ(open_handles_to(blob), 1);
  GError* error = nullptr;
  ASSERT_TRUE(g_input_stream_close(closed, nullptr, &error));
  // The stream object is still referenced here, so closing alone must have released the file.
  EXPECT_EQ(open_handles_to(blob), 0);
  // The successful close left `error` null, as GLib requires of an error that is passed in again.
  EXPECT_EQ(g_input_stream_read(closed, buffer, sizeof buffer, nullptr, &error), -1);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED));
  g_clear_error(&error);
  g_object_unref(closed);

  // A page that navigates away drops the stream without closing it.
  GInputStream* dropped = open(id, "bytes=1000-");
  ASSERT_EQ(g_input_stream_read(dropped, buffer, sizeof buffer, nullptr, nullptr), 1000);
  // The range has no end, so the first 1000 bytes read are bytes 1000 to 1999 of the file and the
  // rest stays unread.
  EXPECT_EQ(std::string(buffer, 1000), bytes.substr(1000, 1000));
  EXPECT_EQ(open_handles_to(blob), 1);
  g_object_unref(dropped);
  EXPECT_EQ(open_handles_to(blob), 0);
}

}  // namespace
}  // namespace pendrel::shell
