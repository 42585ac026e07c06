#pragma once

// Whole files in and out, as bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Every byte of the file; empty when it cannot be read.
Bytes ReadFile(const std::string& path);
// The same bytes as a string, for tests that search them as text.
std::string ReadText(const std::string& path);

// Puts exactly `bytes` into the file, replacing it; false when that failed.
bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace testsupport
