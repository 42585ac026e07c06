// The search by colour cells against the scan of the whole palette: the same
// key for every colour, and whole images dithered through the cells at every
// level giving the plain dither's indices and image.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "color/ColorForms.h"
#include "color/PaletteCells.h"
#include "color/ZarpImgDither.h"
#include "tests/color/SyntheticFrame.h"
#include "tests/color/TestPalettes.h"

namespace zarpcolor {
namespace {

using testpalettes::CoarsePalette;
using testpalettes::Palette;
using testpalettes::QuantizerPalette;
using testpalettes::RandomPalette;

// The key of the plain scan: squared distance << 8 | index.
uint32_t PlainKey(const Palette& pal, uint32_t clr) {
  int16_t e[4];
  const uint32_t index = ZarpImgDither::ClosestPaletteMatch(clr, pal.data(), 256, e);
  return static_cast<uint32_t>(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) << 8 | index;
}

// The list key of each form this processor runs, up to the level in force.
struct ListKeyForm {
  const char* name;
  uint32_t (*key)(const PaletteCells::List&, uint32_t);
};

std::vector<ListKeyForm> ListKeyForms() {
  std::vector<ListKeyForm> forms = {{"scalar", ListKeyScalar}};
#if defined(__x86_64__) || defined(__i386__)
  if (simd::Active() >= simd::Level::Sse2) forms.push_back({"sse2", ListKeySse2});
  if (simd::Active() >= simd::Level::Avx2) forms.push_back({"avx2", ListKeyAvx2});
#endif
  return forms;
}

// Entries on the edges of cells, where a cell's bounds are closest.
Palette EdgePalette() {
  Palette p;
  const uint32_t v[] = {0, 15, 16, 31, 32, 127, 128, 240, 255};
  for (int i = 0; i < 256; ++i) p[i] = v[i % 9] | (v[(i / 9) % 9] << 8) | (v[(i / 81) % 9] << 16);
  return p;
}

// Entry 1 at black is nearest to every colour of the cell of black at worst
// at the cell's far corner (15, 15, 15), 675 away; entry 0 lies exactly 675
// from that corner, outside the cell (25^2 + 7^2 + 1^2), so the two tie there
// and entry 0 must be on the list though it is nowhere nearer.
Palette FarCornerTie() {
  Palette p;
  p.fill(0x00FFFFFF);
  p[0] = 40 | (22 << 8) | (16 << 16);
  p[1] = 0;
  return p;
}

std::vector<std::pair<const char*, Palette>> Palettes() {
  Palette same;
  same.fill(0x00808080);  // every entry on every list
  Palette ends{};
  ends[0] = 0x00FFFFFF;  // the rest black: a far entry first, then 255 ties
  const auto frame = synthetic::NaturalFrame(80, 60, 7);
  return {{"random", RandomPalette(3)},
          {"coarse", CoarsePalette(4)},
          {"edges", EdgePalette()},
          {"all the same", same},
          {"white and black", ends},
          {"quantizer 256", QuantizerPalette(frame, 80, 60, 256)},
          {"quantizer 5", QuantizerPalette(frame, 80, 60, 5)},
          {"tie at a far corner", FarCornerTie()}};
}

// Colours of every cell's corners and middle, and random ones.
std::vector<uint32_t> Colours() {
  std::vector<uint32_t> c = synthetic::RandomPixels(20000, 11);
  const uint32_t v[] = {0, 7, 8, 15, 16, 17, 100, 127, 128, 239, 240, 254, 255};
  for (uint32_t a : v)
    for (uint32_t b : v)
      for (uint32_t d : v) c.push_back(a | (b << 8) | (d << 16) | 0xFF000000u);
  return c;
}

TEST(PaletteCells, ListKeysAreThoseOfTheWholePalette) {
  const std::vector<uint32_t> colours = Colours();
  for (const auto& [what, pal] : Palettes()) {
    PaletteCells cells(pal.data());
    for (const ListKeyForm& f : ListKeyForms()) {
      for (uint32_t c : colours) {
        const PaletteCells::List list = cells.Of(c);
        ASSERT_GT(list.count, 0u);
        ASSERT_EQ(list.count % PaletteCells::kGroup, 0u);
        ASSERT_EQ(f.key(list, c), PlainKey(pal, c))
            << what << " " << f.name << " colour " << std::hex << c;
      }
    }
  }
}

// Every size of a few pixels, so that each row count around the rows
// dithered side by side and each width around their lag is covered, and
// larger frames of natural and of random pixels.
TEST(CellDither, ImagesAreThoseOfThePlainDitherAtEveryLevel) {
  struct Image {
    const char* what;
    int w, h;
    std::vector<uint32_t> pixels;
    Palette palette;
  };
  std::vector<Image> images;
  for (int w = 1; w <= 9; ++w)
    for (int h = 1; h <= 9; ++h)
      images.push_back({"small", w, h, synthetic::RandomPixels(size_t(w) * h, w * 16 + h),
                        RandomPalette(w + 100 * h)});
  for (auto size : {std::pair{640, 480}, std::pair{97, 61}, std::pair{1, 300}, std::pair{300, 2}}) {
    auto frame = synthetic::NaturalFrame(size.first, size.second, 5);
    const Palette pal = QuantizerPalette(frame, size.first, size.second, 256);
    ZarpImgDither::BGRsToRGBs(frame.data(), static_cast<int32_t>(frame.size()));
    images.push_back({"natural", size.first, size.second, frame, pal});
  }
  images.push_back({"noise", 200, 150, synthetic::RandomPixels(200 * 150, 8), RandomPalette(9)});
  images.push_back(
      {"noise, coarse", 64, 64, synthetic::RandomPixels(64 * 64, 10), CoarsePalette(2)});

  for (const Image& im : images) {
    auto plainImg = im.pixels;
    std::vector<uint8_t> plainIdx(im.pixels.size());
    DitherPlain(plainImg.data(), im.w, im.h, im.palette.data(), plainIdx.data());
    for (simd::Level level : simd::UsableLevels()) {
      auto img = im.pixels;
      std::vector<uint8_t> idx(im.pixels.size(), 0xEE);
      FormsTable::At(level).dither(img.data(), im.w, im.h, im.palette.data(), idx.data());
      ASSERT_EQ(idx, plainIdx) << im.what << " " << im.w << "x" << im.h << " " << simd::Name(level);
      ASSERT_EQ(img, plainImg) << im.what << " " << im.w << "x" << im.h << " " << simd::Name(level);
    }
  }
}

}  // namespace
}  // namespace zarpcolor
