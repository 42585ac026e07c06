#pragma once

#include <cstdint>
#include <string>

#include "engine/ExportError.h"

namespace flickerloom {

// Most colours of a still GIF: one fewer than the animated export's 256, so
// index 255 always keeps a zero entry.
inline constexpr uint32_t kStillGIFColors = 255;

// Writes one frame as a still GIF: a palette of its own (CQuantizer(255, 8)),
// Floyd–Steinberg dithering onto it, and a file with that palette as both the
// global and the local colour table, no looping block, no comment and no
// graphic control block.
//
// `frame` is w × h pixels of 4 bytes, bottom row first, bytes blue, green, red,
// x: a raw frame, or the picture on show flipped back to that order. It is
// used as the working copy and is changed. `fileName` is taken byte for byte;
// the file is written beside it and put in place once whole (PartFile).
// False when the file could not be written, with the writer's failure (or
// ExportError::FrameTooLarge before anything is written), and nothing left
// beside the name.
bool WriteStillGIF(const char* fileName, uint8_t* frame, int32_t w, int32_t h,
                   ExportFailure* failure);

}  // namespace flickerloom
