#include "engine/PutInPlace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace flickerloom {

namespace {

bool Fail(const std::string& target, const char* what, int err, std::string* why) {
  *why = "Could not put the finished GIF at '" + target + "': " + what;
  if (err != 0) *why += std::string(" (") + std::strerror(err) + ")";
  *why += ".";
  return false;
}

// Copies the bytes of `part` into whatever `target` opens as.
bool WriteThrough(const std::string& part, const std::string& target, std::string* why) {
  FILE* in = std::fopen(part.c_str(), "rb");
  if (!in) return Fail(target, "the finished file could not be read", errno, why);
  FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) {
    const int err = errno;
    std::fclose(in);
    return Fail(target, "it could not be opened for writing", err, why);
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  int err = 0;
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) {
      ok = false;
      err = errno;
      break;
    }
    if (n < buffer.size()) {
      if (std::ferror(in)) {
        ok = false;
        err = errno;
      }
      break;
    }
  }
  std::fclose(in);
  // Bytes still buffered are written by fclose: its result counts too.
  if (std::fflush(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return Fail(target, "not every byte could be written", err, why);
  return true;
}

}  // namespace

bool PutInPlace(const std::string& part, const std::string& target, std::string* why) {
  struct stat st {};
  const bool exists = lstat(target.c_str(), &st) == 0;
  bool ok;
  if (!exists || S_ISREG(st.st_mode)) {
    // The replaced file's permission bits are the user's choice; keep them.
    if (exists) chmod(part.c_str(), st.st_mode & 07777);
    ok = std::rename(part.c_str(), target.c_str()) == 0 ||
         Fail(target, "the finished file could not be renamed", errno, why);
  } else {
    ok = WriteThrough(part, target, why);
  }
  std::remove(part.c_str());
  return ok;
}

}  // namespace flickerloom
