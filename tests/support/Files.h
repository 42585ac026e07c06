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

// What a damaged file goes on with after its good part.
enum class Junk {
  Zeros,    // the file extended (sparse where the file system can: no disk taken)
  Garbage,  // bytes of a fixed pseudo-random sequence
};
// Appends `bytes` of `kind` to the file; false when that failed.
bool AppendJunk(const std::string& path, int64_t bytes, Junk kind);

// The names in the folder of `path` that begin with its last part followed by
// ".part": the files an export writes beside the name until they are whole.
std::vector<std::string> PartsBeside(const std::string& path);

// The bytes an export at work has written for `path` so far: the largest of
// its parts beside it, or -1 when there is none.
int64_t PartBytes(const std::string& path);

}  // namespace testsupport
