#pragma once

// A GIF file read whole by giflib (DGifSlurp), a decoder none of us wrote.

#include <gif_lib.h>

#include <string>

namespace testsupport {

struct GiflibFile {
  explicit GiflibFile(const std::string& path);
  GiflibFile(GiflibFile&& other) noexcept;
  GiflibFile& operator=(GiflibFile&&) = delete;
  ~GiflibFile();

  // giflib's handle: null when the file would not open; kept when decoding
  // failed, with what was read up to the fault.
  GifFileType* gif = nullptr;
  int error = 0;           // giflib's error code, 0 when the whole file decoded
  std::string error_text;  // "cannot open: ..." or "cannot decode: ...", empty when ok

  bool ok() const { return gif && error == 0; }
  explicit operator bool() const { return ok(); }
  GifFileType* operator->() const { return gif; }
};

}  // namespace testsupport
