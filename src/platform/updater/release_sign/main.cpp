// pendrel-release-sign: makes the signing key of releases and signs release manifests in the
// form the program's updater verifies. A developer's tool, not installed with the program.
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/updater/release_signing.h"
#include "platform/updater/updater.h"

namespace {

using namespace pendrel::updater;

constexpr char kUsage[] =
    "usage:\n"
    "  pendrel-release-sign keygen SECRET-KEY-FILE\n"
    "      writes a new signing key to SECRET-KEY-FILE (readable by you alone; an existing file is\n"
    "      never replaced) and prints its public key, for -DPENDREL_UPDATE_PUBLIC_KEY=...\n"
    "  pendrel-release-sign public-key SECRET-KEY-FILE\n"
    "      prints the public key of a signing key\n"
    "  pendrel-release-sign sign SECRET-KEY-FILE RELEASE-FILE --version V --url URL [--notes TEXT] [--date TIME]\n"
    "      prints the signed release document for RELEASE-FILE, to be served at the address the\n"
    "      program was built with (-DPENDREL_UPDATE_ENDPOINT=...); URL is where RELEASE-FILE is\n"
    "      published, TIME an RFC 3339 time (default: now)\n";

// Writes to standard error, so that standard output carries results alone. Status 2 tells a wrong
// command line from work that failed, for which main answers 1.
int usage() {
  std::cerr << kUsage;
  return 2;
}

// The text is in UTC and 20 characters long for a four-digit year, so it fits the buffer with its
// terminator.
std::string now_rfc3339() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Binary mode keeps the bytes as they are: the manifest's hash and size must be those of the
// published file.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UpdateError("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "keygen") {
    SigningKeys keys = generate_signing_keys();
    // The file is written before the public key is printed. If that throws, no public key appears
    // for a secret that was not saved.
    write_secret_file(args[1], keys.secret_seed);
    std::cout << keys.public_key << '\n';
    return 0;
  }
  if (args.size() == 2 && args[0] == "public-key") {
    std::cout << public_key_of(read_secret_file(args[1])) << '\n';
    return 0;
  }
  if (args.size() >= 3 && args[0] == "sign") {
    std::map<std::string, std::string> options;
    // Options come in pairs after three fixed arguments: with `sign K F --version 1 --url U` there
    // are 7 arguments and i takes 3 and 5. A name without a value, an unknown name or a repeated
    // one ends in the usage text.
    for (std::size_t i = 3; i < args.size(); i += 2) {
      const std::string& name = args[i];
      if (i + 1 >= args.size() || (name != "--version" && name != "--url" && name != "--notes" && name != "--date") ||
          options.contains(name)) {
        return usage();
      }
      options[name] = args[i + 1];
    }
    if (!options.contains("--version") || !options.contains("--url")) return usage();
    ReleaseToSign release;
    release.version = options["--version"];
    release.url = options["--url"];
    // A missing --notes yields an empty string through operator[], which is why it is not checked
    // above.
    release.notes = options["--notes"];
    release.date = options.contains("--date") ? options["--date"] : now_rfc3339();
    // The document is complete before anything is printed, so an error leaves standard output
    // empty.
    std::cout << sign_release(release, read_whole(args[2]), read_secret_file(args[1])) << '\n';
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The program's name is skipped, so args[0] is the command.
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "pendrel-release-sign: " << e.what() << '\n';
    return 1;
  }
}
