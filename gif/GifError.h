#pragma once
// The GIF codec's failures: one code each, and the one place their texts are
// made. ZarpGIFFile keeps the code of its last failure beside ErrorText, which
// holds that code's text.

#include <cstdint>

enum class GifError : uint8_t {
  None,
  // writing
  OpenFailed,
  SignatureFailed,
  DataFailed,
  GlobalPaletteFailed,
  LocalPaletteFailed,
  InvalidImage,
  InvalidOpen,
  AlreadyOpen,
  CompressFailed,
  NoMemory,
  // reading
  ReadOpenFailed,
  BadSignature,  // its text is followed by the file's first bytes
  HeaderFailed,
  UnexpectedEnd,
  Corrupt,
  ReadNoMemory,
  DecompressFailed,
};

inline constexpr GifError kLastGifError = GifError::DecompressFailed;

// The text of a code, exactly as ErrorText holds it; empty for None.
const char* GifErrorText(GifError code);
