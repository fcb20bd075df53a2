// Text ids of new rows: time-ordered UUIDs (version 7) in lower-case hyphenated form.
#pragma once

#include <string>

namespace pendrel::util {

// A new 36-character id: 48 bits of Unix milliseconds from the system clock, a 42-bit counter
// split around the version and variant bits, and 32 random bits. Ids made by one process
// increase strictly in the order they were made, on every thread. Throws AppError io when the
// OS random source fails.
std::string new_id();

}  // namespace pendrel::util
