// Where the kernel's files about processes and the system are read (/proc). Some systems run
// the program without them (a container, a sandbox): what is told from them must then be
// judged as unknown, never as "no such process". A test moves them to a folder of its own to
// play such a system.
#pragma once

#include <filesystem>
#include <string_view>

namespace pendrel::util {

// `rest` under the folder of those files: proc_file("self/mountinfo").
std::filesystem::path proc_file(std::string_view rest);

// Whether the files can be read at all: this process's own entry is there.
bool proc_files_readable();

// Tests only: the folder read in place of /proc (empty: /proc again).
void set_proc_root_for_tests(std::filesystem::path root);

}  // namespace pendrel::util
