// ZarpGIFFile: the GIF89a codec class. The writer streams a file block by
// block in the order of the caller's calls; the reader walks a file and hands
// every decoded image to a callback.
//
// Shared layouts:
//  - palette: 256 entries of 32 bits, red in bits 0-7, green 8-15, blue
//    16-23; bits 24-31 are never written.
//  - index image: w*h bytes, one palette index per pixel, rows of w bytes
//    without gap, bottom row of the picture first.
//
// Every operation returns false on failure and, where it has a message,
// leaves it in ErrorText. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gif/GifError.h"
#include "simd/SimdLevel.h"

class ZarpGIFFile {
 public:
  // The three records are laid out byte for byte as their GIF blocks (16-bit
  // fields little-endian in the file); the writer serialises them field by
  // field, so host byte order does not matter.
#pragma pack(push, 1)
  // The 7-byte logical screen descriptor.
  struct ScreenDescriptor {
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t Flags = 0;  // bit 7 global table, 6-4 colour resolution - 1, 3 sort, 2-0 table bpp - 1
    uint8_t BackgroundIndex = 0;
    uint8_t AspectRatio = 0;

    int GetBitsPerPixel() const { return (Flags & 7) + 1; }
    bool HasColorTable() const { return (Flags & 0x80) != 0; }
    // Colour resolution and table size both take bpp - 1; bits 7 and 3 stay.
    void SetBitsPerPixel(int bpp) {
      const uint8_t v = static_cast<uint8_t>((bpp - 1) & 7);
      Flags = static_cast<uint8_t>((Flags & 0x88) | (v << 4) | v);
    }
  };

  // The 9 bytes that follow the image separator.
  struct ImageDescriptor {
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t Flags = 0;  // bit 7 local table, 6 interlaced, 5 sort, 2-0 table bpp - 1

    bool Interlaced() const { return (Flags & 0x40) != 0; }
    void Interlaced(bool SetInterlaced) {
      Flags = static_cast<uint8_t>(SetInterlaced ? (Flags | 0x40) : (Flags & 0xBF));
    }
    bool LocalColorTable() const { return (Flags & 0x80) != 0; }
    void LocalColorTable(bool SetHasLCT) {
      Flags = static_cast<uint8_t>(SetHasLCT ? (Flags | 0x80) : (Flags & 0x7F));
    }
  };

  // The 5-byte body of a graphic control extension; written unchanged.
  struct GraphicControlExtension {
    uint8_t BlockSize = 4;
    uint8_t Flags = 0;       // bits 4-2 disposal, bit 1 user input, bit 0 transparency
    uint16_t DelayTime = 0;  // hundredths of a second
    uint8_t TransparentIndex = 0;

    bool HasTransparency() const { return (Flags & 1) != 0; }
    // Transparency on with the given index, or off (the index is then 0).
    void SetTransparency(bool on, uint8_t index) {
      Flags = static_cast<uint8_t>(on ? (Flags | 1) : (Flags & 0xFE));
      TransparentIndex = on ? index : 0;
    }
    // Disposal method 0-7: 0 none given, 1 leave in place, 2 restore to the
    // background, 3 restore to the previous picture.
    int Disposal() const { return (Flags >> 2) & 7; }
    void SetDisposal(int method) {
      Flags = static_cast<uint8_t>((Flags & 0xE3) | ((method & 7) << 2));
    }
  };
#pragma pack(pop)
  static_assert(sizeof(ScreenDescriptor) == 7);
  static_assert(sizeof(ImageDescriptor) == 9);
  static_assert(sizeof(GraphicControlExtension) == 5);

  // The largest image Compress takes: its bit buffer holds four bytes per
  // pixel in a signed 32-bit count.
  static constexpr int64_t kMaxCompressPixels = INT32_MAX / 4;

  ZarpGIFFile() = default;
  // Closes a file the owner left open (without a trailer: a file that was
  // not closed by CloseFile is unfinished) and frees reader state.
  ~ZarpGIFFile();
  ZarpGIFFile(const ZarpGIFFile&) = delete;
  ZarpGIFFile& operator=(const ZarpGIFFile&) = delete;

  // ---- writing ------------------------------------------------------------

  // Creates (or truncates) the file named by the exact bytes of `filename`
  // and writes the header: signature, screen descriptor (w, h as their low
  // 16 bits), the global colour table when GlobalPalette, and the looping
  // block when Animate and LoopAnimation are both set. `palette` is read
  // only when GlobalPalette.
  bool OpenForWriting(const char* filename, int32_t w, int32_t h, const uint32_t* palette,
                      bool GlobalPalette, bool Animate, bool LoopAnimation);

  // The same on a stream the caller opened for writing. Once the arguments
  // pass their checks the object owns the stream and closes it (on a write
  // failure, or in CloseFile); refused before that, the stream stays the
  // caller's.
  bool OpenStreamForWriting(FILE* stream, int32_t w, int32_t h, const uint32_t* palette,
                            bool GlobalPalette, bool Animate, bool LoopAnimation);

  // Header choices beyond the classic ones above.
  struct HeaderOptions {
    const uint32_t* GlobalPalette = nullptr;  // null: no global colour table
    int GlobalPaletteBits = 8;  // the global table's first 1 << bits entries (1 to 8) are written
    // The NETSCAPE2.0 looping block's count: -1 writes no block, 0 repeats
    // forever, 1 to 65535 is the count.
    int LoopCount = -1;
  };

  // OpenForWriting and OpenStreamForWriting with those choices. The classic
  // opens are these with a 256-entry table when GlobalPalette and a loop
  // count of 0 when Animate and LoopAnimation. Options out of range fail as
  // invalid parameters.
  bool OpenForWriting(const char* filename, int32_t w, int32_t h, const HeaderOptions& options);
  bool OpenStreamForWriting(FILE* stream, int32_t w, int32_t h, const HeaderOptions& options);

  // One comment extension of at most the first 255 bytes of `comment`.
  bool WriteComment(const char* comment);

  // One image: the graphic control extension when GCE is given, the image
  // descriptor, the local colour table when palette is given, and the LZW
  // data. Imgbits is a w*h index image, bottom row first. The same as
  // EncodeImage followed by WriteEncodedImage.
  bool WriteImage(const uint8_t* Imgbits, int32_t w, int32_t h, const uint32_t* palette,
                  uint16_t xPos, uint16_t yPos, bool ilace, const GraphicControlExtension* GCE);

  // ---- an image encoded apart from the file ---------------------------------
  // Encoding needs no file and no object, so it can run on any thread; the
  // result is put into the open file, in order, by WriteEncodedImage.

  // Where one image goes and what precedes it.
  struct ImageLayout {
    uint16_t Left = 0;
    uint16_t Top = 0;
    int32_t Width = 0;  // 1 to 65535; the image may be smaller than the screen
    int32_t Height = 0;
    bool Interlaced = false;
    const GraphicControlExtension* Control = nullptr;  // null: no graphic control block
    const uint32_t* Palette = nullptr;  // local colour table; null: the global table serves
    int PaletteBits = 8;                // the local table's first 1 << bits entries (1 to 8)
  };

  // One image's blocks byte for byte as they go into the file: the graphic
  // control block, the separator and descriptor, the local table, the
  // minimum code size, the data sub-blocks and their terminator.
  struct EncodedImage {
    std::vector<uint8_t> Bytes;
    size_t ControlSize = 0;  // bytes of the graphic control block at the start (0 or 8)
    size_t TableSize = 0;    // bytes of the local table after the descriptor

    // Changes the delay of the graphic control block, for a delay that is
    // known only after encoding. False when there is no such block.
    bool SetDelay(uint16_t hundredths);
  };

  // Encodes a Width*Height index image (bottom row first): flipped,
  // interlaced when asked, compressed with minimum code size 8. On failure
  // `why` is the code WriteImage would give and `out` is empty.
  static bool EncodeImage(const uint8_t* Imgbits, const ImageLayout& layout, EncodedImage& out,
                          GifError* why);

  // The same from LZW data compressed elsewhere: `size` bytes of codes
  // (rows already in file order) for minimum code size `minCodeSize` (2 to
  // 8), framed into sub-blocks unchanged.
  static bool EncodeCompressedImage(const uint8_t* lzw, size_t size, int minCodeSize,
                                    const ImageLayout& layout, EncodedImage& out, GifError* why);

  // Writes an encoded image into the open file, failing with the same texts
  // and leaving the file in the same state as WriteImage at the same byte.
  // False without a text when no file is open.
  bool WriteEncodedImage(const EncodedImage& image);

  // Writes the trailer when a header was written, closes the file. False when
  // any byte owed to the file could not be written (buffered bytes included).
  bool CloseFile();

  // Copies row h-1-r of inbits to row r of outbits (distinct w*h buffers).
  static void FlipImg(const uint8_t* inbits, uint8_t* outbits, int32_t w, int32_t h);

  // Reorders the rows of imgbits in place into GIF interlaced order (passes
  // starting at rows 0, 4, 2, 1 with steps 8, 8, 4, 2). False, with the
  // image unchanged, when no temporary buffer could be had.
  static bool Interlace(uint8_t* imgbits, int32_t w, int32_t h);

  // LZW-codes a w*h index image (rows in file order) with minimum code size
  // 8. On success `output` is a new[] buffer owned by the caller holding
  // `outsize` meaningful bytes; on failure output is null and outsize 0.
  // `palette` is not used. Safe to call from several threads at once. Every
  // level gives the same bytes (gif/GifForms.h).
  static bool Compress(const uint8_t* bits, int32_t w, int32_t h, const uint32_t* palette,
                       uint8_t*& output, int32_t& outsize, simd::Level level = simd::Active());

  // ---- reading ------------------------------------------------------------
  // (reader-side declarations go in this block)
  // Reads a GIF87a/GIF89a file from header to trailer. Every image is decoded
  // into a w*h index image (bottom row first) and handed to
  // ImageLoadedCallback with the palette in force (bits 24-31 at 255), its
  // position, the graphic control that preceded it and the last comment;
  // without a callback the images are only counted. out_NumImgsLoaded counts
  // the images met, also when a later one fails.
  bool LoadFromFile(const char* filename, int32_t& out_NumImgsLoaded);

  // One string of the decoder's table.
  struct TableItem {
    uint8_t* Data = nullptr;  // new[], or none when empty
    int32_t Length = 0;
  };

  // The largest image, in pixels, that LoadFromFile decodes; a larger one
  // fails as memory that cannot be had. Never more than INT32_MAX, the
  // decoder's pixel count.
  static constexpr int64_t kDefaultMaxImagePixels = int64_t(1) << 28;
  int64_t MaxImagePixels = kDefaultMaxImagePixels;

  // Decodes the LZW codes in CompressedBits (CompBitsSize bytes, the last 3
  // holding no code bits) into at most imgsize bytes of OutBits; pixels the
  // codes do not reach are 0. False on missing buffers, imgsize < 0,
  // rootsize outside 1..12, codes that cannot be decoded or no memory.
  bool Decompress(const uint8_t* CompressedBits, int32_t CompBitsSize, uint8_t* OutBits,
                  int32_t rootsize, int32_t imgsize);

  // The CodeSize-bit code at BitPosition, read through the 32-bit
  // little-endian word starting at byte BitPosition / 8 (so 4 bytes there
  // must be readable); advances BitPosition by CodeSize.
  static int16_t GetNextCode(const uint8_t* compbits, int32_t& BitPosition, int32_t CodeSize);

  // Undoes Interlace: puts the stored rows of imgbits back in picture order.
  // Unchanged when no temporary buffer could be had.
  static void DeInterlace(uint8_t* imgbits, int32_t w, int32_t h);

  // Reads a comment extension from FileHandle (positioned after 21 FE) into
  // CommentText; an empty one leaves CommentText as it was.
  void ReadCommentExt();

  // Number of distinct index values (0 to 256) in a w*h index image.
  static int32_t ColorCount(const uint8_t* bits, int32_t w, int32_t h);

  // ---- state --------------------------------------------------------------

  FILE* FileHandle = nullptr;   // the file being written or read
  char* CommentText = nullptr;  // reader: last comment not yet handed over (new[])
  bool HeaderWritten = false;   // a trailer is owed by CloseFile
  // reader: called once per decoded image (see the reading block)
  void (*ImageLoadedCallback)(int32_t w, int32_t h, const uint8_t* image, const uint32_t* palette,
                              uint16_t left, uint16_t top, const GraphicControlExtension* gce,
                              const char* comment) = nullptr;
  char ErrorText[1024] = {};        // text of the last failure; success never clears it
  GifError Error = GifError::None;  // its code
  // The system's error number behind it when the file could not be opened,
  // written or closed (ENOSPC for a full disk, ...); 0 for other failures.
  int SystemError = 0;

 private:
  static HeaderOptions ClassicOptions(const uint32_t* palette, bool GlobalPalette, bool Animate,
                                      bool LoopAnimation);
  bool CanOpen(bool hasTarget, const HeaderOptions& options);
  bool OpenFile(FILE* stream, int32_t w, int32_t h, const HeaderOptions& options);
  bool Put(const void* data, size_t size);
  void Fail(GifError code, const char* suffix = "");
  // The first system error number of the file being written, 0 while none.
  int StreamErrno = 0;
  void DropFile();
};
