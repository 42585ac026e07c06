#include "fine/GifSink.h"

#include <cstring>

namespace fine {

GifSink::GifSink(std::string fileName, int32_t width, int32_t height, std::string comment)
    : fileName_(std::move(fileName)),
      comment_(std::move(comment)),
      width_(width),
      height_(height) {}

bool GifSink::Open(const Palette& global) {
  if (!gif_.OpenForWriting(fileName_.c_str(), width_, height_, global.rgb.data(), true, true, true))
    return false;
  if (!comment_.empty() && !gif_.WriteComment(comment_.c_str())) return false;
  open_ = true;
  return true;
}

bool GifSink::Put(const Image& image) {
  if (image.merged) return true;
  if (!open_ && !Open(image.global ? *image.global : *image.palette)) return false;
  ZarpGIFFile::GraphicControlExtension gce;
  gce.Flags = static_cast<uint8_t>((image.disposal & 7) << 2 | (image.transparent ? 1 : 0));
  gce.DelayTime = image.delay;
  gce.TransparentIndex = kTransparentIndex;
  return gif_.WriteImage(image.indices.data(), image.width, image.height,
                         image.local ? image.palette->rgb.data() : nullptr, image.left, image.top,
                         false, &gce);
}

bool GifSink::Close() {
  if (!open_ && !Open(Palette{})) return false;
  open_ = false;
  return gif_.CloseFile();
}

}  // namespace fine
