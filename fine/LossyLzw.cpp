#include "fine/LossyLzw.h"

#include <algorithm>
#include <vector>

#include "fine/Smoothness.h"
#include "gif/LZWCompressionTable.h"

namespace fine {
namespace {

// Stand-ins tried per index, nearest first. More finds little: the table
// seldom knows more than a few continuations of one string.
constexpr int kStandIns = 12;

constexpr int32_t kClearCode = 256, kEndCode = 257;

// The compressor's codes, packed as it packs them: least significant bit
// first, the last byte filled with zeros. Written into room for the most a
// walk over `pixels` can make: a code of at most 12 bits per pixel, a clear
// code after every 3838 codes, the first clear code and the end; so no
// store asks whether the vector has room.
class CodeStream {
 public:
  CodeStream(std::vector<uint8_t>* out, size_t pixels) : out_(out) {
    if (!out_) return;
    out_->resize(pixels * 2 + 16);
    at_ = out_->data();
  }
  void Put(int32_t code, int32_t width) {
    if (!out_) return;
    acc_ |= static_cast<uint64_t>(static_cast<uint32_t>(code) & ((1u << width) - 1)) << pending_;
    for (pending_ += width; pending_ >= 8; pending_ -= 8, acc_ >>= 8)
      *at_++ = static_cast<uint8_t>(acc_);
  }
  void Finish() {
    if (!out_) return;
    if (pending_ > 0) *at_++ = static_cast<uint8_t>(acc_);
    pending_ = 0;
    out_->resize(static_cast<size_t>(at_ - out_->data()));
  }

 private:
  std::vector<uint8_t>* out_;
  uint8_t* at_ = nullptr;
  uint64_t acc_ = 0;
  int32_t pending_ = 0;
};

}  // namespace

int64_t LossyRewrite(uint8_t* indices, int32_t w, int32_t h, const Palette& palette,
                     int32_t tolerance2, const uint8_t* frame, int32_t frameWidth, int32_t rectX,
                     int32_t rectY, const uint8_t* activity, std::vector<uint8_t>* codes) {
  if (codes) codes->clear();
  if (tolerance2 <= 0 || w < 1 || h < 1 || palette.count < 2) return 0;
  // The stand-ins of each colour, nearest first, ties to the lower index.
  std::vector<std::array<uint8_t, kStandIns>> standIns(256);
  std::vector<int> standInCount(256, 0);
  for (int k = 0; k < palette.count; ++k) {
    std::vector<std::pair<int32_t, int>> near;
    for (int j = 0; j < palette.count; ++j) {
      if (j == k) continue;
      const int32_t d =
          Dist2(palette.colour[static_cast<size_t>(k)], palette.colour[static_cast<size_t>(j)]);
      // A stand-in within the tolerance of the source lies within twice
      // its radius of the index: four times the squared tolerance.
      if (d <= 4 * tolerance2) near.emplace_back(d, j);
    }
    std::sort(near.begin(), near.end());
    const int n = std::min<int>(kStandIns, static_cast<int>(near.size()));
    for (int i = 0; i < n; ++i)
      standIns[static_cast<size_t>(k)][static_cast<size_t>(i)] =
          static_cast<uint8_t>(near[static_cast<size_t>(i)].second);
    standInCount[static_cast<size_t>(k)] = n;
  }

  LZWCompressionTable* table = LZWCompressionTable::ForThisThread();
  if (!table) return 0;
  int64_t exchanged = 0;
  int32_t prefix = LZWCompressionTable::kNoPrefix;
  // The compressor's walk, code for code: a clear code first and after code
  // 4095, wider codes right after codes 512, 1024 and 2048 are assigned.
  CodeStream stream(codes, static_cast<size_t>(w) * static_cast<size_t>(h));
  int32_t width = 9;
  stream.Put(kClearCode, width);
  for (int32_t row = h - 1; row >= 0; --row) {
    uint8_t* px = indices + static_cast<size_t>(row) * static_cast<size_t>(w);
    const uint8_t* src =
        frame ? frame + (static_cast<size_t>(rectY + row) * frameWidth + rectX) * 4 : nullptr;
    const uint8_t* act =
        activity ? activity + static_cast<size_t>(row) * static_cast<size_t>(w) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t k = px[x];
      int32_t code;
      if (table->IsItemInTable(prefix, k, code)) {
        prefix = code;
        continue;
      }
      bool found = false;
      const int32_t rough = act ? 255 - Smoothness(act[x]) : 255;
      if (k != kTransparentIndex && rough > 0) {
        const Colour want = src ? PixelColour(src + static_cast<size_t>(x) * 4)
                                : palette.colour[static_cast<size_t>(k)];
        const int32_t limit = static_cast<int32_t>(
            int64_t{std::max(tolerance2, Dist2(want, palette.colour[static_cast<size_t>(k)]))} *
            rough / 255);
        const int n = standInCount[static_cast<size_t>(k)];
        for (int i = 0; i < n && !found; ++i) {
          const int32_t s = standIns[static_cast<size_t>(k)][static_cast<size_t>(i)];
          if (Dist2(want, palette.colour[static_cast<size_t>(s)]) > limit) continue;
          if (table->IsItemInTable(prefix, s, code)) {
            px[x] = static_cast<uint8_t>(s);
            prefix = code;
            found = true;
          }
        }
      }
      if (found) {
        ++exchanged;
        continue;
      }
      const int32_t assigned = table->Add(prefix, k) - 1;
      stream.Put(prefix, width);
      if (assigned >= (1 << width)) ++width;
      prefix = k;
      if (assigned == 4095) {
        stream.Put(kClearCode, width);
        width = 9;
        table->Reset(8);
      }
    }
  }
  stream.Put(prefix, width);
  stream.Put(kEndCode, width);
  stream.Finish();
  return exchanged;
}

}  // namespace fine
