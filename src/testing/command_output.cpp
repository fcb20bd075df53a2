/*
 * Reads a shell command's output through a pipe until end of file, then reaps the shell for its
 * exit code.
 */
#include "testing/command_output.h"

#include <sys/wait.h>

#include <cstdio>

namespace pendrel::testing {

std::string command_output(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  // `exit 3` arrives as the raw wait status 768 on Linux and is unpacked to 3.
  if (status != nullptr) *status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

}  // namespace pendrel::testing
