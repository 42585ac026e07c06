#pragma once

#include <cstdint>
#include <string>

namespace flickerloom::cli {

// Saves a raw frame (bottom row first, bytes blue, green, red, x) as PNG or
// JPEG through the image library's encoders with their default settings, the
// right way up, as the window's PNG and JPEG exports do. The file is written
// beside its name and put in place once whole, as every export's file is.
// False with a reason, and in `err` (when given) the system's error number
// behind it (0 when there is none).
bool WriteStillImage(const std::string& path, const uint8_t* frame, int w, int h, bool png,
                     std::string* error, int* err = nullptr);

}  // namespace flickerloom::cli
