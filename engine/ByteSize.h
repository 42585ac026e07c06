#pragma once

// Sizes in bytes as people write them, for the size limit of an export with
// choices: the command line's --max-size and the window's field read them
// alike.

#include <cstdint>
#include <optional>
#include <string>

namespace flickerloom {

// Digits with an optional fraction and an optional K (10^3) or M (10^6),
// either case ("8M", "1.5M", "500K", "123456"); at least 1 byte and at most
// 10^15 (fractions of a byte are dropped). nullopt for anything else.
std::optional<int64_t> ParseByteSize(const std::string& text);

}  // namespace flickerloom
