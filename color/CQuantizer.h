#pragma once
// Octree colour quantizer: chooses a palette of at most maxColors colours for
// one or more 32-bit images. Every pixel walks down one level per colour bit;
// when the tree holds more leaves than allowed, the most recently created
// internal node of the deepest level that still has internal nodes is folded
// into a leaf. The palette is read out depth first, one entry per leaf.
//
// Palette entries are 32-bit words: byte 0 = average of the blue input,
// byte 1 = green, byte 2 = red, byte 3 = 255. ProcessRawImg32 takes the red
// input from pixel byte 0 and the blue input from byte 2, so for frames in the
// byte order blue, green, red, x the entries come out as red, green, blue, 255
// (0xFFBBGGRR as a word): the order of a GIF colour-table triplet.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "color/ColorForms.h"

// Description of an uncompressed device-independent bitmap, the input of
// CQuantizer::ProcessImage. Rows lie `stride` bytes apart in memory; row 0 is
// the first in memory. For 1, 4 and 8 bits per pixel, `colorTable` holds
// `colorTableSize` entries as words with blue in byte 0, green in byte 1 and
// red in byte 2; pixel values beyond the table read as black.
struct DIBDescription {
  static constexpr uint32_t kRGB = 0;        // fixed layout, default masks
  static constexpr uint32_t kBitfields = 3;  // the three masks below apply

  int32_t width = 0;
  int32_t height = 0;     // negative: top-down rows, which feed nothing
  uint16_t bitCount = 0;  // 1, 4, 8, 16, 24 or 32 are supported
  uint32_t compression = kRGB;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
  int32_t stride = 0;  // bytes from one row to the next, padding included
  const void* bits = nullptr;
  const uint32_t* colorTable = nullptr;
  uint32_t colorTableSize = 0;
};

class CQuantizer {
 public:
  struct _NODE {
    int32_t isLeaf;
    uint32_t pixelCount;
    uint32_t redSum;
    uint32_t greenSum;
    uint32_t blueSum;
    _NODE* child[8];
    _NODE* nextReducible;
  };

  // Deepest tree the nine reducible lists can serve.
  static constexpr uint32_t kMaxColorBits = 8;

  CQuantizer(uint32_t nMaxColors, uint32_t nColorBits);
  virtual ~CQuantizer();

  CQuantizer(const CQuantizer&) = delete;
  CQuantizer& operator=(const CQuantizer&) = delete;

  // Feeds w x h packed 32-bit pixels (red input = byte 0, green = byte 1,
  // blue = byte 2; byte 3 ignored), first to last. Every level builds the
  // same tree (color/ColorForms.h), and levels may follow one another on
  // one quantizer.
  void ProcessRawImg32(const uint32_t* img, int32_t w, int32_t h,
                       simd::Level level = simd::Active());
  void ProcessRawImg32(const uint8_t* img, int32_t w, int32_t h,
                       simd::Level level = simd::Active()) {
    ProcessRawImg32(reinterpret_cast<const uint32_t*>(img), w, h, level);
  }

  // Feeds the pixels of a bitmap; nonzero for a supported bit depth, 0 for
  // an unsupported depth or a description that cannot be read safely.
  int ProcessImage(const DIBDescription* hImage);

  uint32_t GetColorCount() const { return leafCount; }
  void GetColorTable(uint32_t* prgb) const;
  // One entry per leaf of pTree at prgb[*pIndex] onwards; *pIndex grows by
  // one per entry. A null tree writes nothing.
  static void GetPaletteColors(const _NODE* pTree, uint32_t* prgb, uint32_t* pIndex);

  static int GetRightShiftCount(uint32_t dwVal);
  static int GetLeftShiftCount(uint32_t dwVal);

  _NODE* root = nullptr;
  uint32_t leafCount = 0;
  _NODE* reducibleNodes[kMaxColorBits + 1] = {};
  uint32_t maxColors;
  uint32_t colorBits;

 protected:
  // Steps of the tree, given the tree state explicitly. Not for callers:
  // every change of the tree goes through the feeding operations, which
  // keep the prefix table in step with it.
  static void AddColor(_NODE** ppNode, uint8_t r, uint8_t g, uint8_t b, uint32_t nColorBits,
                       uint32_t nLevel, uint32_t* pLeafCount, _NODE** pReducibleNodes);
  static _NODE* CreateNode(uint32_t nLevel, uint32_t nColorBits, uint32_t* pLeafCount,
                           _NODE** pReducibleNodes);
  static void ReduceTree(uint32_t nColorBits, uint32_t* pLeafCount, _NODE** pReducibleNodes);
  // The level ReduceTree folds at: the deepest below nColorBits with an
  // internal node, else 0.
  static uint32_t ReduceLevel(uint32_t nColorBits, _NODE* const* pReducibleNodes);
  static void DeleteTree(_NODE** ppNode);

 private:
  friend void zarpcolor::FeedPlain(CQuantizer&, const uint8_t*, uint64_t);
  friend void zarpcolor::FeedScalar(CQuantizer&, const uint8_t*, uint64_t);

  // Where the walk of the top levels ends for one prefix (the top
  // kPrefixLevel bits of each input): a node at that level or a leaf above it.
  struct PrefixSlot {
    uint32_t generation;  // valid when equal to prefixGeneration_
    uint32_t level;
    _NODE* node;
  };
  static constexpr uint32_t kPrefixLevel = 3;
  static constexpr size_t kPrefixSlots = 1u << (3 * kPrefixLevel);

  // Walks from *ppNode at level *pLevel along the path of (r, g, b),
  // creating missing nodes, to a leaf or to stopLevel; *pLevel becomes the
  // level reached. Null when a node could not be allocated.
  static _NODE* WalkTo(_NODE** ppNode, uint8_t r, uint8_t g, uint8_t b, uint32_t nColorBits,
                       uint32_t* pLevel, uint32_t stopLevel, uint32_t* pLeafCount,
                       _NODE** pReducibleNodes);
  static void AddToLeaf(_NODE* leaf, uint8_t r, uint8_t g, uint8_t b);

  void FeedPixel(uint8_t r, uint8_t g, uint8_t b);
  // The leaf the pixel was added to when nothing was folded after, else null.
  _NODE* FeedPixelByPrefix(uint8_t r, uint8_t g, uint8_t b);
  // `count` pixels of one colour, as that many FeedPixelByPrefix.
  void FeedRunByPrefix(uint8_t r, uint8_t g, uint8_t b, uint64_t count);
  // True when it folded a node.
  bool ReduceToLimit();
  void NewPrefixGeneration();

  std::unique_ptr<PrefixSlot[]> prefixTable_;
  uint32_t prefixGeneration_ = 1;
};
