/*
 * Maps each error code of the GIF reader and writer to a fixed English message to show the user.
 */
#include "gif/GifError.h"

// The texts are string literals, so the pointer stays valid for the whole run and must not be
// freed or written to. Some texts hold line breaks, so whatever shows them has to cope with
// several lines.
const char* GifErrorText(GifError code) {
  // Without a default label, compilers that check switches over enums can warn when a new code has
  // no text here.
  switch (code) {
    case GifError::None:
      return "";
    case GifError::OpenFailed:
      return "Could not open GIF file for writing.\n"
             "The destination disk may be full or inaccessible.";
    case GifError::SignatureFailed:
      return "Could not write file signature to file.\n"
             "The destination disk may be full or inaccessible.";
    case GifError::DataFailed:
      return "Could not write GIF image data to file.\n"
             "The destination disk may be full or inaccessible.";
    case GifError::GlobalPaletteFailed:
      return "Could not write GIF palette data to file.\n"
             "The destination disk may be full or inaccessible.";
    case GifError::LocalPaletteFailed:
      return "Could not GIF palette data to file.\n"
             "The destination disk may be full or inaccessible.";
    case GifError::InvalidImage:
      return "Invalid parameters passed to \"WriteImage\"";
    case GifError::InvalidOpen:
      return "Invalid parameters passed to \"OpenForWriting\"";
    case GifError::AlreadyOpen:
      return "A GIF file is already open on this object.";
    case GifError::CompressFailed:
      return "Failed to compress image data.";
    // Running out of memory has one code for writing and another for loading, so the text can say
    // which of the two failed.
    case GifError::NoMemory:
      return "Not enough memory to write the GIF image.";
    case GifError::ReadOpenFailed:
      return "Could not open the specified GIF file.\n"
             "The file may in use, corrupt, or non-existent.";
    // This text ends with a colon and a line break, so it reads as complete only once the file's
    // first bytes are appended.
    case GifError::BadSignature:
      return "File is not a valid GIF file.\n"
             "The first 6 bytes of a GIF file must be GIF87a or GIF89a.\n"
             "First 6 bytes of this file are:\n";
    case GifError::HeaderFailed:
      return "Failed to read GIF header data.";
    case GifError::UnexpectedEnd:
      return "Unexpected end of GIF found.\nThis file may be incomplete or corrupt.";
    case GifError::Corrupt:
      return "GIF file is corrupt.";
    case GifError::ReadNoMemory:
      return "Failed to allocate memory to load GIF image.";
    case GifError::DecompressFailed:
      return "Failed to decompress GIF image data.\nThe image data is corrupt.";
  }
  // Reached only by a value that no case lists; it gives the same empty text as None, so an empty
  // result alone does not prove success.
  return "";
}
