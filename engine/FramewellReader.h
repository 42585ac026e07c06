#pragma once

// Another reader of a movie open in Framewell: the same file under a video
// name of its own, with a decoder of its own, so that frames are fetched
// from several threads at once (calls on different videos may overlap).

#include <cstdint>
#include <string>

#include "engine/ExportCore.h"
#include "engine/FramewellBinding.h"

namespace flickerloom {

// Opens `path` again under `base` + "-reader-" + a number no other reader of
// this process has, and gives its frames by time as FrameSource; the video
// is freed with the last copy of that source, which must not outlive
// `video`. Empty when the file cannot be opened again or its frames are not
// width × height; a failed open leaves no error behind in `video`.
FrameSource OpenFramewellReader(FramewellBinding& video, const std::u16string& base,
                                const std::u16string& path, int32_t width, int32_t height);

}  // namespace flickerloom
