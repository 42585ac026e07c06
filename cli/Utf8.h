#pragma once

#include <string>

namespace flickerloom::cli {

// A path's bytes as UTF-16, for the video library's name arguments. False
// when the bytes are not well-formed UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included): such a name could not be handed on intact.
bool Utf8ToUtf16(const std::string& bytes, std::u16string* out);

}  // namespace flickerloom::cli
