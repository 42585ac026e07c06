#include "tests/support/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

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

bool AppendJunk(const std::string& path, int64_t bytes, Junk kind) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  bool ok = end >= 0;
  if (ok && kind == Junk::Zeros) {
    ok = ::ftruncate(fd, end + off_t(bytes)) == 0;
  } else if (ok) {
    std::vector<uint8_t> block(size_t(1) << 20);
    uint32_t x = 0x2545F491u;
    for (int64_t left = bytes; ok && left > 0; left -= int64_t(block.size())) {
      for (uint8_t& b : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
      }
      const size_t n = size_t(std::min<int64_t>(left, int64_t(block.size())));
      ok = ::write(fd, block.data(), n) == ssize_t(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

std::vector<std::string> PartsBeside(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string prefix = p.filename().string() + ".part";
  std::vector<std::string> parts;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) parts.push_back(it->path().string());
  return parts;
}

int64_t PartBytes(const std::string& path) {
  int64_t most = -1;
  for (const std::string& part : PartsBeside(path)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(part, ec);
    if (!ec) most = std::max(most, int64_t(size));
  }
  return most;
}

}  // namespace testsupport
