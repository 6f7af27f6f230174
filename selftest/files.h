// Whole-file reads and writes for the self-test, with the system's error
// texts ("open PATH: No such file or directory").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::selftest {

std::expected<std::string, std::string> readFile(const std::string& path);

// Creates the file (permission bits 0644) or empties it, then writes `bytes`.
std::expected<void, std::string> writeFile(const std::string& path, std::string_view bytes);

}  // namespace dorvel::selftest
