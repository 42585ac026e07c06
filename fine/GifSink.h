// Writes the fine encoder's images to a GIF file through the GIF writer.
#pragma once

#include <cstdint>
#include <string>

#include "fine/FineEncoder.h"
#include "gif/ZarpGIFFile.h"

namespace fine {

class GifSink {
 public:
  // The file is created when the first image arrives, since the header
  // carries that image's palette as the global table. `loopCount` is the
  // NETSCAPE2.0 block's count (-1 none, 0 forever); `comment` (may be
  // empty) follows the header.
  GifSink(std::string fileName, int32_t width, int32_t height, int loopCount = 0,
          std::string comment = {});

  // Images in order, as Encoder hands them out.
  bool Put(const Image& image);
  // Writes the trailer (and a header with a black table when no image came).
  bool Close();
  const char* ErrorText() const { return gif_.ErrorText; }

 private:
  bool Open(const Palette& global);
  std::string fileName_, comment_;
  int32_t width_, height_;
  int loopCount_;
  bool open_ = false;
  ZarpGIFFile gif_;
};

}  // namespace fine
