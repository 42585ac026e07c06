#pragma once

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.

#include <string>

namespace testsupport {

class TempDir {
 public:
  // The folder's name starts with `prefix` and ends in a unique suffix.
  explicit TempDir(const std::string& prefix = "flickerloom-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder (nothing is made).
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace testsupport
