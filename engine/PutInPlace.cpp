#include "engine/PutInPlace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace flickerloom {

namespace {

bool Fail(const std::string& target, const char* what, int err, std::string* why, int* err_out) {
  *why = "Could not put the finished file at '" + target + "': " + what;
  if (err != 0) *why += std::string(" (") + std::strerror(err) + ")";
  *why += ".";
  if (err_out) *err_out = err;
  return false;
}

// Copies the bytes of `part` into whatever `target` opens as.
bool WriteThrough(const std::string& part, const std::string& target, std::string* why,
                  int* err_out) {
  FILE* in = std::fopen(part.c_str(), "rb");
  if (!in) return Fail(target, "the finished file could not be read", errno, why, err_out);
  FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) {
    const int err = errno;
    std::fclose(in);
    return Fail(target, "it could not be opened for writing", err, why, err_out);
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
  if (!ok) return Fail(target, "not every byte could be written", err, why, err_out);
  return true;
}

}  // namespace

bool PutInPlace(const std::string& part, const std::string& target, std::string* why, int* err) {
  if (err) *err = 0;
  struct stat st {};
  const bool exists = lstat(target.c_str(), &st) == 0;
  bool ok;
  if (!exists || S_ISREG(st.st_mode)) {
    // The replaced file's permission bits are the user's choice; keep them.
    if (exists) chmod(part.c_str(), st.st_mode & 07777);
    ok = std::rename(part.c_str(), target.c_str()) == 0 ||
         Fail(target, "the finished file could not be renamed", errno, why, err);
  } else {
    ok = WriteThrough(part, target, why, err);
  }
  std::remove(part.c_str());
  return ok;
}

bool WrittenBeside(const std::string& target) {
  // Through links: what the name leads to decides. A name that cannot be
  // looked at (no such folder, a file where a folder should be) is written
  // beside as well, which fails with the system's reason for it.
  // A name without a last part (empty, or ending in a slash) names no
  // file; it is opened as it is, and that fails as it always did.
  if (target.empty() || target.back() == '/') return false;
  struct stat st {};
  return stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

std::string PartName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  std::string base = target;
  if (!WrittenBeside(target)) {
    const char* tmp = std::getenv("TMPDIR");
    base = std::string(tmp && *tmp ? tmp : "/tmp") + "/flickerloom-attempt.gif";
  }
  for (;;) {
    const std::string suffix =
        ".part" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // A name near the longest a folder holds has no room for the suffix:
    // the part's name is cut short instead.
    const size_t slash = base.rfind('/');
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    std::string name = base;
    if (name.size() - leaf + suffix.size() > NAME_MAX) name.resize(leaf + NAME_MAX - suffix.size());
    name += suffix;
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return name;
  }
}

PartFile::PartFile(std::string target, bool beside)
    : target_(std::move(target)), beside_(beside && WrittenBeside(target_)) {
  path_ = beside_ ? PartName(target_) : target_;
}

PartFile::~PartFile() { Discard(); }

bool PartFile::Place(std::string* why, int* err) {
  if (err) *err = 0;
  if (!beside_) return true;
  beside_ = false;  // the part is gone either way
  return PutInPlace(path_, target_, why, err);
}

void PartFile::Discard() {
  if (!beside_) return;
  beside_ = false;
  std::remove(path_.c_str());
}

bool WriteWholeFile(const std::string& target, const void* data, size_t size, std::string* why,
                    int* err) {
  if (err) *err = 0;
  PartFile file(target);
  const int fd = ::open(file.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int failed = fd < 0 ? errno : 0;
  const char* p = static_cast<const char*>(data);
  for (size_t left = size; failed == 0 && left > 0;) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  if (fd >= 0 && ::close(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    *why = std::strerror(failed);
    if (err) *err = failed;
    return false;  // the part goes with `file`
  }
  return file.Place(why, err);
}

}  // namespace flickerloom
