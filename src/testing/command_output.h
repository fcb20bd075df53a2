// Running a tool of the system from a test (pdftotext, python3, a built program) and reading
// what it prints.
#pragma once

#include <string>

namespace pendrel::testing {

// Runs `command` through the shell and answers everything it writes on standard output. When
// `status` is given it gets the exit code: -1 when the command could not be started or did not
// end by exiting.
std::string command_output(const std::string& command, int* status = nullptr);

}  // namespace pendrel::testing
