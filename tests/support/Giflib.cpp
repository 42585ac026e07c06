/*
 * Decodes the file in the constructor and reports failure through the error fields instead of
 * throwing; a move takes the handle and leaves null behind, so exactly one destructor closes it.
 */
#include "tests/support/Giflib.h"

#include <utility>

namespace testsupport {

GiflibFile::GiflibFile(const std::string& path) {
  gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) {
    error_text = std::string("cannot open: ") + GifErrorString(error);
  } else if (DGifSlurp(gif) != GIF_OK) {
    error = gif->Error;
    error_text = std::string("cannot decode: ") + GifErrorString(error);
  }
}

GiflibFile::GiflibFile(GiflibFile&& other) noexcept
    : gif(std::exchange(other.gif, nullptr)),
      error(other.error),
      error_text(std::move(other.error_text)) {}

GiflibFile::~GiflibFile() {
  if (gif) DGifCloseFile(gif, nullptr);
}

}  // namespace testsupport
