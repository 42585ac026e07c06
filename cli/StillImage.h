#pragma once

#include <cstdint>
#include <string>

namespace flickerloom::cli {

// Saves a raw frame (bottom row first, bytes blue, green, red, x) as PNG or
// JPEG through the image library's encoders with their default settings, the
// right way up, as the window's PNG and JPEG exports do. False with a reason.
bool WriteStillImage(const std::string& path, const uint8_t* frame, int w, int h, bool png,
                     std::string* error);

}  // namespace flickerloom::cli
