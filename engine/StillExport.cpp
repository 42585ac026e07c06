#include "engine/StillExport.h"

#include <cstdint>
#include <memory>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "engine/PutInPlace.h"
#include "gif/ZarpGIFFile.h"

namespace flickerloom {

bool WriteStillGIF(const char* fileName, uint8_t* frame, int32_t w, int32_t h,
                   ExportFailure* failure) {
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INT32_MAX / 4) {
    if (failure) *failure = FailureOf(ExportError::FrameTooLarge);
    return false;
  }
  const int32_t pixels = w * h;
  CQuantizer quantizer(kStillGIFColors, 8);
  quantizer.ProcessRawImg32(frame, w, h);

  uint32_t palette[256] = {};
  uint32_t count = 0;
  CQuantizer::GetPaletteColors(quantizer.root, palette, &count);

  // The palette holds red in byte 0: bring the pixels into that order, with
  // full alpha, since the dithering diffuses the fourth byte too.
  ZarpImgDither::BGRsToRGBs(frame, pixels);
  ZarpImgDither::SetFullAlpha(frame, pixels);
  auto indices = std::make_unique<uint8_t[]>(static_cast<size_t>(pixels));
  ZarpImgDither::DoDither32(frame, w, h, palette, indices.get());

  // Written beside the name and put in place once whole, as the animated
  // export's file is.
  PartFile file(fileName);
  ZarpGIFFile gif;
  const bool written = gif.OpenForWriting(file.path().c_str(), w, h, palette, true, false, false) &&
                       gif.WriteImage(indices.get(), w, h, palette, 0, 0, false, nullptr);
  // The first failure is the one worth telling.
  const ExportFailure firstFailure =
      written ? ExportFailure{} : GifFailure(gif.Error, gif.ErrorText, gif.SystemError);
  // Closed on every path; a close that fails loses buffered bytes.
  const bool closed = gif.CloseFile();
  ExportFailure why = firstFailure;
  if (written && !closed) why = GifFailure(gif.Error, gif.ErrorText, gif.SystemError);
  std::string placing;
  int err = 0;
  if (written && closed && !file.Place(&placing, &err)) why = PlacingFailure(placing, err);
  if (failure && why.failed()) *failure = why;
  return !why.failed();
}

}  // namespace flickerloom
