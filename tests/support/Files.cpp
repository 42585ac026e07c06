/*
 * Moves whole files through binary streams, so no line ending is translated; ReadText builds on
 * ReadFile.
 */
#include "tests/support/Files.h"

#include <fstream>
#include <iterator>

namespace testsupport {

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a write error that appears only then still reaches the returned
  // state.
  out.close();
  return bool(out);
}

}  // namespace testsupport
