#pragma once

// The plan of an export with choices: everything its road is built from,
// worked out once from the choices and the source, and the ways a run ends
// in failure.

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "engine/ExportChoices.h"
#include "engine/ExportPipeline.h"

namespace fine {
struct FixedPixels;
}

namespace flickerloom::detail {

inline size_t FrameBytes(int32_t w, int32_t h) { return size_t(w) * size_t(h) * 4; }

// A rectangle of a frame's pixels, top row 0 at the top of the picture.
struct FrameRegion {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRegion&) const = default;
};

// Everything a road with choices is built from, worked out once.
struct Plan {
  const ChoicesSource* source = nullptr;
  ExportChoices choices;
  OutputSize size;  // the GIF's
  FrameSchedule schedule;
  // The caption painted at the GIF's size, and its pixels as the fine
  // encoder keeps them; none without a caption (see ChoicesCaption.h).
  std::shared_ptr<const CaptionImage> caption;
  std::shared_ptr<const fine::FixedPixels> fixed;
  // The picture at its display size (square pixels), and the frame's pixels
  // the GIF is made from: the crop mapped back onto the frame, or the whole
  // frame.
  OutputSize picture;
  FrameRegion region;
};

// The crop (a rectangle of the picture at `picture`'s size) on a frame of
// frame_w × frame_h: each edge at the nearest frame pixel, at least one
// pixel wide and high. The very pixels when the picture is the frame's size.
FrameRegion RegionOnFrame(const CropRect& crop, OutputSize picture, int32_t frame_w,
                          int32_t frame_h);

// False with the reason when the choices or the sizes cannot be exported.
bool MakePlan(const ChoicesSource& source, const ExportChoices& choices, Plan* plan,
              std::string* why);

// A failed result with the text, or with the failure's code and text.
ExportResult Failed(std::string text, int64_t total = 0);
ExportResult Failed(const ExportFailure& failure, int64_t total);

// Runs `body`, turning what it throws into a failed result of type R.
template <typename R, typename Body>
R Guarded(Body body) {
  auto failed = [](ExportError code, const char* text) {
    R r;
    r.status = ExportStatus::Failed;
    r.error = code;
    r.error_text = text;
    return r;
  };
  try {
    return body();
  } catch (const GifFailed& e) {
    return failed(ExportError::Gif, e.what());
  } catch (const std::bad_alloc&) {
    return failed(ExportError::NoMemory, ExportErrorText(ExportError::NoMemory));
  } catch (const std::exception& e) {  // e.g. no thread could be started
    return failed(ExportError::Stage, e.what());
  }
}
}  // namespace flickerloom::detail
