#pragma once

// The maker's web address: named at the end of the missing-library message and
// in the comment of every animated GIF. A reserved example domain until the
// project has a real one.
namespace flickerloom {
inline constexpr const char* kMakerWebAddress = "https://flickerloom.example.com/";
}
