// The release-signing tool against the updater: what it signs, the updater accepts and installs;
// what the updater would refuse, it does not sign; its key file stays private and is never
// replaced.
#include "platform/updater/release_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/http/http_client.h"
#include "platform/updater/updater.h"
#include "testing/command_output.h"
#include "testing/release_endpoint.h"
#include "testing/temp_dir.h"

namespace pendrel::updater {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::ReleaseEndpoint;
using pendrel::testing::TempDir;

// Unwraps read_public_key's optional for the tests. The throw makes a key that does not decode to
// 32 bytes fail the test with a message, where dereferencing an empty optional would be undefined.
std::array<unsigned char, 32> key_from(const std::string& base64) {
  auto key = read_public_key(base64);
  if (!key) throw std::runtime_error("not a public key: " + base64);
  return *key;
}

// Runs a shell command line; answers its standard output and sets `status` to its exit code.
std::string shell(const std::string& command, int& status) {
  return pendrel::testing::command_output(command, &status);
}

// Runs the whole path in one temporary folder: make a key pair, sign, serve, check, download,
// switch the link. A mismatch between the signer's manifest and the fields read_envelope requires
// would show up here.
TEST(ReleaseSigning, ASignedReleaseIsFoundAndInstalledByTheUpdater) {
  TempDir dir;
  ReleaseEndpoint endpoint;  // serves what this test signs; its own key is not used
  const SigningKeys keys = generate_signing_keys();
  EXPECT_EQ(public_key_of(keys.secret_seed), keys.public_key);
  EXPECT_NE(keys.secret_seed, keys.public_key);

  const std::string file = "#!/bin/sh\necho 'pendrel 3.0.0'\n";
  endpoint.set_file(file);
  // The address points back at the local endpoint, so the download stays on this machine. The
  // bytes signed are the same `file` given to set_file, which is what makes the size and digest
  // checks pass later.
  endpoint.set_envelope(sign_release({"3.0.0", endpoint.base() + "/files/pendrel-3.0.0", "2026-12-14T10:00:00Z", "Notes"},
                                     file, keys.secret_seed));

  fs::path program = dir.path() / "pendrel";
  // The program starts as a regular file, not a link, so the install goes through the first-update
  // branch of download_and_install before the path becomes a link.
  pendrel::testing::write_file(program, "#!/bin/sh\necho 'pendrel 1.0.0'\n");
  fs::permissions(program, fs::perms::owner_all);
  UpdaterConfig config;
  config.endpoint = endpoint.endpoint();
  config.public_key = key_from(keys.public_key);
  config.has_public_key = true;
  config.current_version = "1.0.0";
  config.program_link = program;
  http::ClientOptions options;
  options.user_agent = "pendrel-test";
  http::Client client(options);

  std::optional<Release> release = check(client, config);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->version, "3.0.0");
  EXPECT_EQ(release->date, "2026-12-14T10:00:00Z");
  EXPECT_EQ(release->notes, "Notes");
  EXPECT_EQ(release->size, file.size());
  download_and_install(client, config, *release);
  // The link holds the bare file name without a folder, and read_symlink returns it exactly as
  // stored.
  EXPECT_EQ(fs::read_symlink(program), "pendrel-3.0.0");

  // Another key's program trusts none of it.
  config.public_key = endpoint.public_key();
  // The running version is still 1.0.0, so the release would count as newer if it were believed.
  // The throw therefore comes from the signature and not from the version comparison.
  EXPECT_THROW(check(client, config), UpdateError);
}

TEST(ReleaseSigning, SignsNothingTheUpdaterWouldRefuse) {
  const SigningKeys keys = generate_signing_keys();
  const ReleaseToSign good{"2.0.1", "https://releases.example/pendrel-2.0.1", "2026-12-14T10:00:00Z", ""};
  // The baseline must sign without error. Each case below changes one input of it, so a throw
  // there can be put down to that input.
  EXPECT_NO_THROW(sign_release(good, "bytes", keys.secret_seed));
  // The version cases end in version_parts: "2.0.1-beta" stops at the '-', and "../2" has no digit
  // where the first number should start. The address cases fail the http(s) prefix test, and the
  // seed cases fail before there is a usable key.
  const struct {
    const char* name;
    ReleaseToSign release;
    std::string seed;
  } cases[] = {
      {"a version with a suffix", {"2.0.1-beta", good.url, good.date, ""}, keys.secret_seed},
      {"a version that is a path", {"../2", good.url, good.date, ""}, keys.secret_seed},
      {"no version", {"", good.url, good.date, ""}, keys.secret_seed},
      {"a file address", {"2.0.1", "file:///tmp/pendrel", good.date, ""}, keys.secret_seed},
      {"no address", {"2.0.1", "", good.date, ""}, keys.secret_seed},
      {"a seed that is not base64", good, "not base64!"},
      {"a seed of 31 bytes", good, ReleaseEndpoint::base64(reinterpret_cast<const unsigned char*>(
                                                               "0123456789012345678901234567890"), 31)},
      {"an empty seed", good, ""},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(sign_release(c.release, "bytes", c.seed), UpdateError) << c.name;
  }
}

TEST(ReleaseSigning, TheKeyFileIsTheOwnersAloneAndNeverReplaced) {
  TempDir dir;
  const fs::path file = dir.path() / "release.key";
  const SigningKeys first = generate_signing_keys();
  write_secret_file(file, first.secret_seed);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions to be compared: read
  // and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_secret_file(file), first.secret_seed);

  // The second seed is a fresh one, so the read that follows would notice if the refused write had
  // changed the file.
  EXPECT_THROW(write_secret_file(file, generate_signing_keys().secret_seed), UpdateError);
  EXPECT_EQ(read_secret_file(file), first.secret_seed);
  EXPECT_THROW(read_secret_file(dir.path() / "missing.key"), UpdateError);
}

TEST(ReleaseSigning, TheCommandLineToolSignsWhatTheUpdaterReads) {
  TempDir dir;
  const std::string tool = PENDREL_RELEASE_SIGN_BINARY;
  const fs::path key = dir.path() / "release.key";
  const fs::path release_file = dir.path() / "pendrel-4.1.0";
  pendrel::testing::write_file(release_file, "release bytes");
  int status = 0;

  // The paths are put in single quotes so that the shell passes each one as a single argument.
  std::string public_key = shell("'" + tool + "' keygen '" + key.string() + "'", status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(public_key.empty());
  public_key.pop_back();  // the line end
  EXPECT_EQ(shell("'" + tool + "' public-key '" + key.string() + "'", status), public_key + "\n");
  // The secret is never printed, and a second keygen keeps the first key.
  EXPECT_EQ(public_key.find(read_secret_file(key)), std::string::npos);
  shell("'" + tool + "' keygen '" + key.string() + "' 2>/dev/null", status);
  EXPECT_EQ(status, 1);
  // Deriving the public key again from the stored seed shows that the failed second keygen left
  // the first seed in place.
  EXPECT_EQ(public_key_of(read_secret_file(key)), public_key);

  const std::string envelope = shell("'" + tool + "' sign '" + key.string() + "' '" + release_file.string() +
                                         "' --version 4.1.0 --url https://releases.example/pendrel-4.1.0 --notes 'Faster search'",
                                     status);
  ASSERT_EQ(status, 0);
  // Uses the key that keygen printed, so the tool's two outputs are checked against each other by
  // the updater's own reader.
  Release release = read_envelope(envelope, key_from(public_key));
  EXPECT_EQ(release.version, "4.1.0");
  EXPECT_EQ(release.url, "https://releases.example/pendrel-4.1.0");
  EXPECT_EQ(release.notes, "Faster search");
  EXPECT_EQ(release.size, std::string("release bytes").size());
  // No date was passed, so the tool fills one in. Its value cannot be known beforehand, and the
  // test compares just the length, 20 characters.
  EXPECT_EQ(release.date.size(), std::string("2026-12-14T10:00:00Z").size());

  // A refused release prints nothing and fails; so does a wrong call.
  EXPECT_EQ(shell("'" + tool + "' sign '" + key.string() + "' '" + release_file.string() +
                      "' --version 4.1.0-rc1 --url https://releases.example/x 2>/dev/null",
                  status),
            "");
  EXPECT_EQ(status, 1);
  // The address is left out here. Exit code 2 marks a wrong call, as distinct from 1 for a release
  // that was refused.
  shell("'" + tool + "' sign '" + key.string() + "' '" + release_file.string() + "' --version 4.1.0 2>/dev/null", status);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace pendrel::updater
