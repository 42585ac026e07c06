#include "video/H264Sps.h"

namespace framewell {
namespace {

constexpr int kSpsType = 7;

// Bits of a NAL unit's payload, most significant first, with its
// emulation-prevention bytes (00 00 03 -> 00 00) passed over. Reading past
// the end sets bad(). Allocates nothing: it runs on the decoding path.
class Bits {
 public:
  Bits(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool bad() const { return bad_; }
  void Fail() { bad_ = true; }
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (!bad_ && Bit() == 0)
      if (++zeros > 31) bad_ = true;
    if (bad_) return 0;
    return uint32_t((uint64_t(1) << zeros) - 1 + U(zeros));
  }
  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }

 private:
  uint32_t Bit() {
    if (left_ == 0 && !NextByte()) {
      bad_ = true;
      return 0;
    }
    --left_;
    return (byte_ >> left_) & 1;
  }
  bool NextByte() {
    if (pos_ < n_ && zeros_ >= 2 && d_[pos_] == 3) {
      ++pos_;
      zeros_ = 0;
    }
    if (pos_ >= n_) return false;
    byte_ = d_[pos_++];
    zeros_ = byte_ == 0 ? zeros_ + 1 : 0;
    left_ = 8;
    return true;
  }
  const uint8_t* d_;
  size_t n_, pos_ = 0;
  int zeros_ = 0, left_ = 0;
  uint32_t byte_ = 0;
  bool bad_ = false;
};

void SkipScalingList(Bits& b, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !b.bad(); ++j) {
    if (next != 0) next = (last + b.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

void SkipHrd(Bits& b) {
  const uint32_t count = b.Ue() + 1;
  if (count > 32) {  // out of range: not an SPS to trust
    b.Fail();
    return;
  }
  b.U(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < count && !b.bad(); ++i) {
    b.Ue();
    b.Ue();
    b.U(1);
  }
  b.U(20);
}

// Calls `f(nal, size)` for each NAL unit of `data`; stops early when f is false.
template <typename F>
bool ForEachNal(const uint8_t* data, size_t size, H264Framing framing, F f) {
  if (framing.lengthSize > 0) {
    size_t i = 0;
    while (size - i >= size_t(framing.lengthSize)) {
      size_t n = 0;
      for (int k = 0; k < framing.lengthSize; ++k) n = (n << 8) | data[i + size_t(k)];
      i += size_t(framing.lengthSize);
      if (n > size - i) n = size - i;  // cut short: what is there
      if (n > 0 && !f(data + i, n)) return false;
      i += n;
    }
    return true;
  }
  // Start codes: 00 00 01 (a leading zero of 00 00 00 01 ends the unit
  // before, where trailing zeros do no harm to the reading).
  size_t start = SIZE_MAX;
  for (size_t i = 0; i + 2 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX && i > start && !f(data + start, i - start)) return false;
      start = i + 3;
      i += 2;
    }
  }
  if (start != SIZE_MAX && start < size) return f(data + start, size - start);
  return true;
}

}  // namespace

bool H264SpsStatesReorder(const uint8_t* nal, size_t size) {
  if (size < 4 || (nal[0] & 0x1F) != kSpsType) return false;
  Bits b(nal + 1, size - 1);
  const uint32_t profile = b.U(8);
  b.U(16);  // constraint flags, level
  b.Ue();   // seq_parameter_set_id
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      const uint32_t chroma = b.Ue();
      if (chroma == 3) b.U(1);
      b.Ue();
      b.Ue();
      b.U(1);
      if (b.U(1)) {
        for (int i = 0; i < (chroma == 3 ? 12 : 8) && !b.bad(); ++i)
          if (b.U(1)) SkipScalingList(b, i < 6 ? 16 : 64);
      }
      break;
    }
    default:
      break;
  }
  b.Ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = b.Ue();
  if (pocType == 0) {
    b.Ue();
  } else if (pocType == 1) {
    b.U(1);
    b.Se();
    b.Se();
    const uint32_t n = b.Ue();
    if (n > 255) return false;
    for (uint32_t i = 0; i < n && !b.bad(); ++i) b.Se();
  }
  b.Ue();  // max_num_ref_frames
  b.U(1);
  b.Ue();  // width, height in macroblocks
  b.Ue();
  if (!b.U(1)) b.U(1);  // frame_mbs_only, else mb_adaptive_frame_field
  b.U(1);
  if (b.U(1)) {  // frame cropping
    for (int i = 0; i < 4; ++i) b.Ue();
  }
  if (!b.U(1) || b.bad()) return false;  // no VUI: no restriction fields
  if (b.U(1) && b.U(8) == 255) b.U(32);  // aspect ratio, extended SAR
  if (b.U(1)) b.U(1);                    // overscan
  if (b.U(1)) {                          // video signal type
    b.U(4);
    if (b.U(1)) b.U(24);
  }
  if (b.U(1)) {  // chroma location
    b.Ue();
    b.Ue();
  }
  if (b.U(1)) b.U(65);  // timing
  const bool nalHrd = b.U(1);
  if (nalHrd) SkipHrd(b);
  const bool vclHrd = b.U(1);
  if (vclHrd) SkipHrd(b);
  if (nalHrd || vclHrd) b.U(1);  // low_delay_hrd
  b.U(1);                        // pic_struct_present
  const bool restriction = b.U(1);
  return restriction && !b.bad();
}

bool H264ExtradataStatesReorder(const uint8_t* data, size_t size, H264Framing* framing) {
  if (!data || size < 7) return false;
  if (data[0] == 1) {  // avcC
    framing->lengthSize = (data[4] & 3) + 1;
    const int count = data[5] & 0x1F;
    size_t i = 6;
    for (int k = 0; k < count; ++k) {
      if (size - i < 2) return false;
      const size_t n = (size_t(data[i]) << 8) | data[i + 1];
      i += 2;
      if (n > size - i || !H264SpsStatesReorder(data + i, n)) return false;
      i += n;
    }
    return count > 0;
  }
  framing->lengthSize = 0;
  int found = 0;
  const bool all = ForEachNal(data, size, *framing, [&](const uint8_t* nal, size_t n) {
    if ((nal[0] & 0x1F) != kSpsType) return true;
    ++found;
    return H264SpsStatesReorder(nal, n);
  });
  return all && found > 0;
}

bool H264PacketSpsStateReorder(const uint8_t* data, size_t size, H264Framing framing) {
  if (!data) return true;
  return ForEachNal(data, size, framing, [](const uint8_t* nal, size_t n) {
    return (nal[0] & 0x1F) != kSpsType || H264SpsStatesReorder(nal, n);
  });
}

}  // namespace framewell
