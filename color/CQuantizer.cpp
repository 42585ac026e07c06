#include "color/CQuantizer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t kLevelMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

uint32_t ClampColorBits(uint32_t bits) {
  // Leaves live at level colorBits and the mask table and the reducible
  // lists only reach level 8; a depth of 0 would leave no level to reduce.
  if (bits < 1) return 1;
  if (bits > CQuantizer::kMaxColorBits) return CQuantizer::kMaxColorBits;
  return bits;
}

// One channel of a 16- or 32-bit pixel brought to a byte: the field is moved
// down to bit 0, then (for 16 bits) up so that it fills the byte from the top.
struct Channel {
  uint32_t mask = 0;
  int right = 0;
  int left = 0;  // negative: the field is wider than 8 bits

  Channel(uint32_t m, bool fillTop) : mask(m) {
    if (m == 0) return;
    right = CQuantizer::GetRightShiftCount(m);
    left = fillTop ? CQuantizer::GetLeftShiftCount(m) : 0;
  }
  uint8_t Read(uint32_t pixel) const {
    if (mask == 0) return 0;
    uint32_t v = (pixel & mask) >> right;
    // A field wider than a byte keeps its top 8 bits.
    v = left >= 0 ? v << left : v >> -left;
    return static_cast<uint8_t>(v);
  }
};

// Bytes 0 to 2 of a pixel read as a word, for telling runs of one colour.
inline uint32_t ColourBytes(const uint8_t* p) {
  constexpr uint32_t kMask = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v & kMask;
}

uint32_t ReadLE(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

CQuantizer::CQuantizer(uint32_t nMaxColors, uint32_t nColorBits)
    : maxColors(nMaxColors), colorBits(ClampColorBits(nColorBits)) {}

CQuantizer::~CQuantizer() {
  if (root == nullptr) return;
  for (auto*& c : root->child) {
    if (c != nullptr) DeleteTree(&c);
  }
  delete root;
  root = nullptr;
}

CQuantizer::_NODE* CQuantizer::CreateNode(uint32_t nLevel, uint32_t nColorBits,
                                          uint32_t* pLeafCount, _NODE** pReducibleNodes) {
  _NODE* node = new (std::nothrow) _NODE{};
  if (node == nullptr) return nullptr;
  node->isLeaf = (nLevel == nColorBits) ? 1 : 0;
  if (node->isLeaf) {
    ++*pLeafCount;
  } else {
    node->nextReducible = pReducibleNodes[nLevel];
    pReducibleNodes[nLevel] = node;
  }
  return node;
}

CQuantizer::_NODE* CQuantizer::WalkTo(_NODE** ppNode, uint8_t r, uint8_t g, uint8_t b,
                                      uint32_t nColorBits, uint32_t* pLevel, uint32_t stopLevel,
                                      uint32_t* pLeafCount, _NODE** pReducibleNodes) {
  uint32_t level = *pLevel;
  for (;;) {
    if (*ppNode == nullptr) {
      *ppNode = CreateNode(level, nColorBits, pLeafCount, pReducibleNodes);
      // Out of memory: the pixel is dropped, the tree stays consistent.
      if (*ppNode == nullptr) return nullptr;
    }
    _NODE* node = *ppNode;
    if (node->isLeaf || level == stopLevel) {
      *pLevel = level;
      return node;
    }
    const uint8_t mask = kLevelMask[level];
    const int shift = 7 - static_cast<int>(level);
    const unsigned index =
        (((r & mask) >> shift) << 2) | (((g & mask) >> shift) << 1) | ((b & mask) >> shift);
    ppNode = &node->child[index];
    ++level;
  }
}

void CQuantizer::AddToLeaf(_NODE* leaf, uint8_t r, uint8_t g, uint8_t b) {
  leaf->pixelCount += 1;
  leaf->redSum += r;
  leaf->greenSum += g;
  leaf->blueSum += b;
}

void CQuantizer::AddColor(_NODE** ppNode, uint8_t r, uint8_t g, uint8_t b, uint32_t nColorBits,
                          uint32_t nLevel, uint32_t* pLeafCount, _NODE** pReducibleNodes) {
  // Iterative; the depth is at most nColorBits + 1 levels. The walk ends at
  // a leaf: no stop level is ever reached.
  _NODE* leaf =
      WalkTo(ppNode, r, g, b, nColorBits, &nLevel, kMaxColorBits + 1, pLeafCount, pReducibleNodes);
  if (leaf != nullptr) AddToLeaf(leaf, r, g, b);
}

uint32_t CQuantizer::ReduceLevel(uint32_t nColorBits, _NODE* const* pReducibleNodes) {
  uint32_t level = nColorBits - 1;
  while (level > 0 && pReducibleNodes[level] == nullptr) --level;
  return level;
}

void CQuantizer::ReduceTree(uint32_t nColorBits, uint32_t* pLeafCount, _NODE** pReducibleNodes) {
  const uint32_t level = ReduceLevel(nColorBits, pReducibleNodes);
  _NODE* node = pReducibleNodes[level];
  // Only when the root itself is already a leaf: nothing is left to fold.
  if (node == nullptr) return;
  pReducibleNodes[level] = node->nextReducible;

  uint32_t red = 0, green = 0, blue = 0, count = 0, children = 0;
  for (auto*& c : node->child) {
    if (c == nullptr) continue;
    red += c->redSum;
    green += c->greenSum;
    blue += c->blueSum;
    count += c->pixelCount;
    delete c;
    c = nullptr;
    ++children;
  }
  node->isLeaf = 1;
  node->redSum = red;
  node->greenSum = green;
  node->blueSum = blue;
  node->pixelCount += count;
  *pLeafCount += 1 - children;
}

void CQuantizer::DeleteTree(_NODE** ppNode) {
  _NODE* node = *ppNode;
  if (node == nullptr) return;
  // At most colorBits + 1 levels deep.
  for (auto*& c : node->child) {
    if (c != nullptr) DeleteTree(&c);
  }
  delete node;
  *ppNode = nullptr;
}

void CQuantizer::GetPaletteColors(const _NODE* pTree, uint32_t* prgb, uint32_t* pIndex) {
  if (pTree == nullptr) return;
  if (pTree->isLeaf) {
    const uint32_t n = pTree->pixelCount;
    // A leaf holds at least one pixel unless an allocation failed half-way
    // down a path, or 2^32 pixels wrapped its count; it then reads as black.
    const uint32_t red = n ? pTree->redSum / n : 0;
    const uint32_t green = n ? pTree->greenSum / n : 0;
    const uint32_t blue = n ? pTree->blueSum / n : 0;
    prgb[*pIndex] = (blue & 0xFFu) | ((green & 0xFFu) << 8) | ((red & 0xFFu) << 16) | 0xFF000000u;
    ++*pIndex;
    return;
  }
  for (const _NODE* c : pTree->child) {
    if (c != nullptr) GetPaletteColors(c, prgb, pIndex);
  }
}

void CQuantizer::GetColorTable(uint32_t* prgb) const {
  uint32_t index = 0;
  GetPaletteColors(root, prgb, &index);
}

int CQuantizer::GetRightShiftCount(uint32_t dwVal) {
  if (dwVal == 0) return -1;
  return std::countr_zero(dwVal);
}

int CQuantizer::GetLeftShiftCount(uint32_t dwVal) { return 8 - std::popcount(dwVal); }

void CQuantizer::FeedPixel(uint8_t r, uint8_t g, uint8_t b) {
  AddColor(&root, r, g, b, colorBits, 0, &leafCount, reducibleNodes);
  ReduceToLimit();
}

bool CQuantizer::ReduceToLimit() {
  bool folded = false;
  // Once the root itself is a leaf the tree cannot shrink further, so a
  // limit of 0 behaves as a limit of 1 instead of looping forever.
  while (leafCount > maxColors && root != nullptr && !root->isLeaf) {
    // Folding above the prefix level frees nodes the table points to.
    if (ReduceLevel(colorBits, reducibleNodes) < kPrefixLevel) NewPrefixGeneration();
    ReduceTree(colorBits, &leafCount, reducibleNodes);
    folded = true;
  }
  return folded;
}

void CQuantizer::NewPrefixGeneration() {
  // Slots start at generation 0; after a wrap, old slots must not look new.
  if (++prefixGeneration_ == 0) {
    if (prefixTable_) std::fill_n(prefixTable_.get(), kPrefixSlots, PrefixSlot{});
    prefixGeneration_ = 1;
  }
}

// The same tree operations as FeedPixel, in the same order; only the walk
// through the top levels is skipped when the table knows where it ends. A
// node at the prefix level (or a leaf above it) stays where it is until a
// node above the prefix level is folded, which starts a new generation.
CQuantizer::_NODE* CQuantizer::FeedPixelByPrefix(uint8_t r, uint8_t g, uint8_t b) {
  constexpr unsigned kDrop = 8 - kPrefixLevel;
  const unsigned prefix = (static_cast<unsigned>(r >> kDrop) << (2 * kPrefixLevel)) |
                          (static_cast<unsigned>(g >> kDrop) << kPrefixLevel) | (b >> kDrop);
  PrefixSlot& slot = prefixTable_[prefix];
  _NODE* node;
  uint32_t level;
  if (slot.generation == prefixGeneration_) {
    node = slot.node;
    level = slot.level;
  } else {
    level = 0;
    node = WalkTo(&root, r, g, b, colorBits, &level, kPrefixLevel, &leafCount, reducibleNodes);
    if (node == nullptr) return nullptr;
    slot = {prefixGeneration_, level, node};
  }
  if (!node->isLeaf) {
    _NODE* start = node;
    node =
        WalkTo(&start, r, g, b, colorBits, &level, kMaxColorBits + 1, &leafCount, reducibleNodes);
    if (node == nullptr) return nullptr;
  }
  AddToLeaf(node, r, g, b);
  return ReduceToLimit() ? nullptr : node;
}

// A pixel that folded nothing leaves the tree as its twin finds it: the path
// it walked exists down to the leaf it was added to, and nothing is freed
// before the next fold. The rest of a run is added to that leaf at once,
// counts and sums wrapping as they would pixel by pixel.
void CQuantizer::FeedRunByPrefix(uint8_t r, uint8_t g, uint8_t b, uint64_t count) {
  for (uint64_t k = 1; k <= count; ++k) {
    _NODE* leaf = FeedPixelByPrefix(r, g, b);
    if (leaf == nullptr) continue;
    const uint32_t more = static_cast<uint32_t>(count - k);
    leaf->pixelCount += more;
    leaf->redSum += r * more;
    leaf->greenSum += g * more;
    leaf->blueSum += b * more;
    return;
  }
}

void CQuantizer::ProcessRawImg32(const uint32_t* img, int32_t w, int32_t h, simd::Level level) {
  // Both sizes must be positive: two negative sizes do not describe pixels.
  if (w <= 0 || h <= 0 || img == nullptr) return;
  const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  zarpcolor::FormsTable::At(level).feed(*this, reinterpret_cast<const uint8_t*>(img), n);
}

void zarpcolor::FeedPlain(CQuantizer& q, const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i, p += 4) q.FeedPixel(p[0], p[1], p[2]);
}

void zarpcolor::FeedScalar(CQuantizer& q, const uint8_t* p, uint64_t n) {
  if (!q.prefixTable_) {
    q.prefixTable_.reset(new (std::nothrow) CQuantizer::PrefixSlot[CQuantizer::kPrefixSlots]());
    if (!q.prefixTable_) return FeedPlain(q, p, n);
  }
  // Runs of one colour are common (flat areas): each run is fed at once.
  for (uint64_t i = 0; i < n;) {
    const uint32_t colour = ColourBytes(p + 4 * i);
    uint64_t end = i + 1;
    while (end < n && ColourBytes(p + 4 * end) == colour) ++end;
    q.FeedRunByPrefix(p[4 * i], p[4 * i + 1], p[4 * i + 2], end - i);
    i = end;
  }
}

int CQuantizer::ProcessImage(const DIBDescription* hImage) {
  if (hImage == nullptr) return 0;
  const DIBDescription& d = *hImage;
  const int bpp = d.bitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  if (d.width <= 0 || d.height <= 0) return 1;  // nothing to feed

  // Refuse descriptions whose rows would be read outside their buffer.
  const uint64_t rowBytes = (static_cast<uint64_t>(bpp) * static_cast<uint64_t>(d.width) + 7) / 8;
  if (d.bits == nullptr || d.stride < 0 || static_cast<uint64_t>(d.stride) < rowBytes) return 0;

  const uint8_t* rows = static_cast<const uint8_t*>(d.bits);
  const size_t stride = static_cast<size_t>(d.stride);
  const int32_t w = d.width;

  if (bpp <= 8) {
    const int perByte = 8 / bpp;
    const unsigned valueMask = (1u << bpp) - 1;
    for (int32_t y = 0; y < d.height; ++y) {
      const uint8_t* row = rows + static_cast<size_t>(y) * stride;
      for (int32_t x = 0; x < w; ++x) {
        // Pixels are packed from the most significant bits of a byte down.
        const int shift = 8 - bpp * (x % perByte + 1);
        const unsigned v = (row[x / perByte] >> shift) & valueMask;
        const uint32_t c = (d.colorTable != nullptr && v < d.colorTableSize) ? d.colorTable[v] : 0;
        // As a 24-bit row: blue, green, red.
        FeedPixel(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                  static_cast<uint8_t>(c));
      }
    }
    return 1;
  }

  if (bpp == 24) {
    for (int32_t y = 0; y < d.height; ++y) {
      const uint8_t* p = rows + static_cast<size_t>(y) * stride;
      for (int32_t x = 0; x < w; ++x, p += 3) FeedPixel(p[2], p[1], p[0]);
    }
    return 1;
  }

  const bool bitfields = d.compression == DIBDescription::kBitfields;
  uint32_t masks[3];
  if (bitfields) {
    masks[0] = d.redMask;
    masks[1] = d.greenMask;
    masks[2] = d.blueMask;
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  const bool fillTop = bpp == 16;
  const Channel red(masks[0], fillTop), green(masks[1], fillTop), blue(masks[2], fillTop);
  const int bytes = bpp / 8;
  for (int32_t y = 0; y < d.height; ++y) {
    const uint8_t* p = rows + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < w; ++x, p += bytes) {
      const uint32_t pixel = ReadLE(p, bytes);
      FeedPixel(red.Read(pixel), green.Read(pixel), blue.Read(pixel));
    }
  }
  return 1;
}
