#pragma once

// Moving a finished file onto the name the user asked for, without changing
// what that name is: a missing name or a plain file is replaced in one rename
// (keeping the old file's permission bits), while a link, a device or a pipe
// is written through, so that a link keeps pointing where it did and
// /dev/stdout or a FIFO receives the bytes instead of being replaced.
//
// Every export writes its file this way (PartFile): beside the name while it
// is not whole, so that a full disk, a failure or a cancel before the end
// never leaves half a file under the name, nor takes away the file that was
// there.

#include <cstddef>
#include <string>

namespace flickerloom {

// Puts the file `part` in place of `target` and removes `part`, on success and
// on failure alike. A rename needs `part` on the target's file system; a
// written-through target does not. False with a one-line reason when the bytes
// did not all reach the target, and in `err` (when given) the system's error
// number behind it.
bool PutInPlace(const std::string& part, const std::string& target, std::string* why,
                int* err = nullptr);

// True when a file for `target` is written beside it and put in place: the
// name is missing, a plain file or a link to one. Any other name (a device, a
// pipe, a folder, or a link to one) holds no file's bytes to keep and is
// written directly: a pipe then gets the bytes as they come, and a folder
// fails at once. So is a name without a last part (empty, or ending in '/').
bool WrittenBeside(const std::string& target);

// A free name for a file on its way to `target`: beside it when
// WrittenBeside(target), so that PutInPlace renames it on one file system;
// else in the temporary folder ($TMPDIR or /tmp), since /dev is no place for
// it.
std::string PartName(const std::string& target);

// One file on its way to its name. path() is where the writer writes: a part
// beside the name when WrittenBeside (and `beside` allows it), else the name
// itself. A part that was not put in place is removed when the object goes.
class PartFile {
 public:
  explicit PartFile(std::string target, bool beside = true);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }

  // Puts the finished file at its name (nothing to do when written directly).
  // False as PutInPlace; the part is gone either way.
  bool Place(std::string* why, int* err = nullptr);
  // Removes what was written beside the name; the name keeps what it held.
  void Discard();

 private:
  std::string target_;
  std::string path_;
  bool beside_;
};

// `size` bytes as the whole file `target`, by way of a PartFile: for a file
// encoded in memory (a still PNG or JPEG). False with a short reason (the
// system's text for a failed write, PutInPlace's for a failed placing) and in
// `err` (when given) the system's error number behind it.
bool WriteWholeFile(const std::string& target, const void* data, size_t size, std::string* why,
                    int* err = nullptr);

}  // namespace flickerloom
