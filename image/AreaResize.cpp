#include "image/AreaResize.h"

#include <algorithm>
#include <new>
#include <vector>

namespace zarpimg {

namespace {

// One axis from s source pixels to d output pixels. Positions are counted in
// units small enough that every pixel edge and centre is a whole number.
struct Axis {
  int64_t s, d;
  bool Shrinks() const { return d <= s; }
  // What the weights of one output pixel add up to.
  int64_t Total() const { return Shrinks() ? s : 2 * d; }

  // Area: output pixel i spans [i·s, (i+1)·s) and source pixel j spans
  // [j·d, (j+1)·d), both in units of 1 / (s·d) of the source; the weight is
  // the overlap. Linear: output pixel i's centre lies c = (2i+1)·s − d units
  // of 1 / (2d) past the centre of source pixel 0, between pixels c div 2d
  // and the next, weighted by the distance to the other one; beyond the
  // edges the edge pixel stands in.
  int64_t Weight(int64_t i, int64_t j) const {
    if (Shrinks()) {
      const int64_t lo = std::max(i * s, j * d), hi = std::min((i + 1) * s, (j + 1) * d);
      return hi > lo ? hi - lo : 0;
    }
    const int64_t c = (2 * i + 1) * s - d;
    const int64_t j0 = c >= 0 ? c / (2 * d) : -1;  // c > −2d always
    const int64_t frac = c - j0 * (2 * d);
    int64_t w = 0;
    if (std::clamp<int64_t>(j0, 0, s - 1) == j) w += 2 * d - frac;
    if (std::clamp<int64_t>(j0 + 1, 0, s - 1) == j) w += frac;
    return w;
  }
};

// The source pixels that one output pixel reads, with their weights.
struct Taps {
  int64_t first = 0;
  std::vector<uint32_t> weight;
};

std::vector<Taps> TapsOf(const Axis& a) {
  std::vector<Taps> all(size_t(a.d));
  for (int64_t i = 0; i < a.d; ++i) {
    int64_t first, last;
    if (a.Shrinks()) {
      first = i * a.s / a.d;
      last = ((i + 1) * a.s - 1) / a.d;
    } else {
      const int64_t c = (2 * i + 1) * a.s - a.d;
      const int64_t j0 = c >= 0 ? c / (2 * a.d) : -1;
      first = std::clamp<int64_t>(j0, 0, a.s - 1);
      last = std::clamp<int64_t>(j0 + 1, 0, a.s - 1);
    }
    Taps& t = all[size_t(i)];
    t.first = first;
    for (int64_t j = first; j <= last; ++j) t.weight.push_back(uint32_t(a.Weight(i, j)));
  }
  return all;
}

}  // namespace

bool AreaResizeFits(int32_t inw, int32_t inh, int32_t outw, int32_t outh) {
  if (inw < 1 || inh < 1 || outw < 1 || outh < 1 || outw > 65535 || outh > 65535) return false;
  const Axis x{inw, outw}, y{inh, outh};
  // The largest sum is 255 · Total(x) · Total(y), plus half of the product
  // for the rounding: below 256 times the product.
  uint64_t product, bound;
  return !__builtin_mul_overflow(uint64_t(x.Total()), uint64_t(y.Total()), &product) &&
         !__builtin_mul_overflow(product, uint64_t(256), &bound) &&
         x.Total() <= int64_t(UINT32_MAX) && y.Total() <= int64_t(UINT32_MAX);
}

bool AreaResize(const uint8_t* in, int32_t inw, int32_t inh, uint8_t* out, int32_t outw,
                int32_t outh) {
  if (!AreaResizeFits(inw, inh, outw, outh)) return false;
  const Axis ax{inw, outw}, ay{inh, outh};
  const uint64_t total = uint64_t(ax.Total()) * uint64_t(ay.Total());
  try {
    const std::vector<Taps> tx = TapsOf(ax), ty = TapsOf(ay);
    const size_t row = size_t(inw) * 4;
    std::vector<uint64_t> sums(row);
    for (int32_t k = 0; k < outh; ++k) {
      // Down the columns first: one row of sums over the rows this one reads.
      const Taps& vy = ty[size_t(k)];
      std::fill(sums.begin(), sums.end(), 0);
      for (size_t t = 0; t < vy.weight.size(); ++t) {
        const uint64_t w = vy.weight[t];
        const uint8_t* src = in + size_t(vy.first + int64_t(t)) * row;
        for (size_t b = 0; b < row; ++b) sums[b] += w * src[b];
      }
      // Then across.
      uint8_t* dst = out + size_t(k) * size_t(outw) * 4;
      for (int32_t i = 0; i < outw; ++i) {
        const Taps& vx = tx[size_t(i)];
        uint64_t acc[4] = {0, 0, 0, 0};
        const uint64_t* s = sums.data() + size_t(vx.first) * 4;
        for (size_t t = 0; t < vx.weight.size(); ++t, s += 4) {
          const uint64_t w = vx.weight[t];
          for (int c = 0; c < 4; ++c) acc[c] += w * s[c];
        }
        for (int c = 0; c < 4; ++c)
          dst[size_t(i) * 4 + size_t(c)] = uint8_t((acc[c] + total / 2) / total);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool AreaResizeByDefinition(const uint8_t* in, int32_t inw, int32_t inh, uint8_t* out, int32_t outw,
                            int32_t outh) {
  if (!AreaResizeFits(inw, inh, outw, outh)) return false;
  const Axis ax{inw, outw}, ay{inh, outh};
  const uint64_t total = uint64_t(ax.Total()) * uint64_t(ay.Total());
  for (int64_t k = 0; k < outh; ++k)
    for (int64_t i = 0; i < outw; ++i)
      for (int c = 0; c < 4; ++c) {
        uint64_t acc = 0;
        for (int64_t l = 0; l < inh; ++l) {
          const uint64_t wy = uint64_t(ay.Weight(k, l));
          if (wy == 0) continue;
          for (int64_t j = 0; j < inw; ++j)
            acc += wy * uint64_t(ax.Weight(i, j)) * in[(l * inw + j) * 4 + c];
        }
        out[(k * outw + i) * 4 + c] = uint8_t((acc + total / 2) / total);
      }
  return true;
}

}  // namespace zarpimg
