// This computer's id for the cloud service: a BLAKE3 key derivation over the system's machine
// id, so that the raw system value never leaves the computer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::platform {

// 64 lower-case hexadecimal characters, or nullopt when the system has no usable machine id.
// Reads /etc/machine-id, else /var/lib/dbus/machine-id. Never throws.
std::optional<std::string> machine_id();

// The same from a given list of files: the first that gives an id counts.
std::optional<std::string> machine_id_from_files(const std::vector<std::filesystem::path>& files);

// The derivation alone, from the system's raw text: surrounding white space removed, ASCII
// capitals made small; "uninitialized" and texts without any letter or digit other than "0"
// give nullopt.
std::optional<std::string> derive_machine_id(std::string_view raw);

}  // namespace pendrel::platform
