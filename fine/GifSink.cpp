/*
 * Creates the GIF on the first unmerged image, passes on blocks that are already encoded, and ends
 * the file, with open_ deciding whether a header must come first.
 */
#include "fine/GifSink.h"

namespace fine {

GifSink::GifSink(std::string fileName, int32_t width, int32_t height, int loopCount,
                 std::string comment)
    : fileName_(std::move(fileName)),
      comment_(std::move(comment)),
      width_(width),
      height_(height),
      loopCount_(loopCount) {}

bool GifSink::Open(const Palette& global) {
  ZarpGIFFile::HeaderOptions header;
  header.GlobalPalette = global.rgb.data();
  header.LoopCount = loopCount_;
  if (!gif_.OpenForWriting(fileName_.c_str(), width_, height_, header)) return false;
  if (!comment_.empty() && !gif_.WriteComment(comment_.c_str())) return false;
  open_ = true;
  return true;
}

bool GifSink::Put(const Image& image) {
  // Its delay is dropped here, so Merger must already have added it to the image before.
  if (image.merged) return true;
  // The image's own palette becomes the global table when it carries none.
  if (!open_ && !Open(image.global ? *image.global : *image.palette)) return false;
  return gif_.WriteEncodedImage(image.encoded);
}

bool GifSink::Close() {
  if (!open_ && !Open(Palette{})) return false;
  open_ = false;
  return gif_.CloseFile();
}

}  // namespace fine
