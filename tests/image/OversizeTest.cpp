/*
 * Passes images whose sides are both INT32_MAX to the image operations and checks that they
 * refuse. A case holds a closure that makes one call on a shared 64-byte buffer and returns true
 * on refusal; the loop at the end runs them. Operations that return something are judged by the
 * result, the others by the buffer staying unchanged.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "image/ZarpImgFunc.h"

namespace {

// Sizes whose byte count does not fit in 64 bits: every operation must refuse them
// before it computes an address, instead of reading or writing at a wrapped offset.
constexpr int32_t kHuge = INT32_MAX;

// kHuge * kHuge is just under 2^62 pixels; at 4 bytes each that passes the signed 64-bit limit of
// 2^63 - 1.
TEST(OversizedImages, AreRefusedBeforeAnyAccess) {
  ZarpImgFunc f;
  // The non-zero fill makes both a stray write and a pixel really read from here visible. One
  // buffer serves the whole table, so a write by one case also fails later cases that compare it.
  std::vector<uint8_t> buf(64, 0x5A);
  std::vector<uint32_t> pal(256, 0);
  uint8_t* out = nullptr;
  int32_t rect[4] = {0, 0, 2, 2};
  const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Case {
    const char* name;
    std::function<bool()> refused;
  };
  const Case cases[] = {
      {"GetPixel",
       [&] {
         return ZarpImgFunc::GetPixel(buf.data(), kHuge, kHuge, FMT_RGBA32, nullptr, 0, 0,
                                      ROWORDER_BOTTOMUP, -1) == 0;
       }},
      {"SetPixel",
       [&] {
         ZarpImgFunc::SetPixel(buf.data(), kHuge, kHuge, FMT_RGBA32, nullptr, 0, 0, 0x01020304);
         return buf == std::vector<uint8_t>(64, 0x5A);
       }},
      {"ChangeImageFormat",
       [&] {
         return !f.ChangeImageFormat(buf.data(), kHuge, kHuge, FMT_BGRA32, nullptr, FMT_BGR24,
                                     buf.data(), pal.data());
       }},
      {"Blt", [&] { return !f.Blt(buf.data(), kHuge, kHuge, 0, 0, buf.data(), 1, 1, 32); }},
      {"DrawImg", [&] { return !f.DrawImg(buf.data(), 1, 1, 0, 0, buf.data(), kHuge, kHuge, 32); }},
      {"AlphaBlt",
       [&] { return !f.AlphaBlt(buf.data(), 1, 1, buf.data(), kHuge, kHuge, FMT_BGRA32, 0, 0); }},
      {"AlphaBlend32", [&] { return !f.AlphaBlend32(buf.data(), buf.data(), kHuge, kHuge); }},
      {"MakeImageRect",
       [&] { return !f.MakeImageRect(buf.data(), kHuge, kHuge, 32, nullptr, rect, &out); }},
      {"ConvolutionMatrix",
       [&] {
         return !f.ConvolutionMatrix(buf.data(), kHuge, kHuge, FMT_BGRA32, nullptr, 3, box, 9);
       }},
      {"FlipImage", [&] { return !f.FlipImage(buf.data(), kHuge, kHuge, 32); }},
      {"CopyRect",
       [&] {
         // CopyRect writes the adjusted rectangle back, so it gets an array of its own.
         int32_t r[4] = {0, 0, 1, 1};
         f.CopyRect(buf.data(), 1, 1, ROWORDER_BOTTOMUP, r, buf.data(), kHuge, kHuge, 0, 0,
                    ROWORDER_BOTTOMUP, 32);
         return buf == std::vector<uint8_t>(64, 0x5A);
       }},
      {"ResizeBilinear",
       [&] {
         ZarpImgFunc::ResizeBilinear(buf.data(), 1, 1, FMT_RGBA32, buf.data(), kHuge, kHuge);
         return buf == std::vector<uint8_t>(64, 0x5A);
       }},
      {"ResizeBilinear per pixel",
       [&] {
         ZarpImgFunc::ResizeBilinear(buf.data(), 1, 1, FMT_BGR24, buf.data(), kHuge, kHuge);
         return buf == std::vector<uint8_t>(64, 0x5A);
       }},
      {"ResizeQuick",
       [&] {
         ZarpImgFunc::ResizeQuick(buf.data(), kHuge, kHuge, 32, buf.data(), 2, 2);
         return buf == std::vector<uint8_t>(64, 0x5A);
       }},
  };
  // The closures capture by reference, so they must run while buf, pal, rect and out are in scope.
  for (const auto& c : cases) EXPECT_TRUE(c.refused()) << c.name;
}

}  // namespace
