#include "video/ParameterSets.h"

namespace framewell {
namespace {

constexpr int kSpsType = 7;
constexpr int kHevcSpsType = 33;

int NalType(NalCodec codec, const uint8_t* nal) {
  return codec == NalCodec::H264 ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F;
}

bool SpsLetsSkip(NalCodec codec, const uint8_t* nal, size_t n) {
  return codec == NalCodec::H264 ? H264SpsStatesReorder(nal, n) : HevcSpsHasOneSubLayer(nal, n);
}

bool IsSps(NalCodec codec, const uint8_t* nal) {
  return NalType(codec, nal) == (codec == NalCodec::H264 ? kSpsType : kHevcSpsType);
}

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
    if (next != 0) {
      const int32_t delta = b.Se();
      if (delta < -128 || delta > 127) {  // outside delta_scale's range: not an SPS to trust
        b.Fail();
        return;
      }
      next = (last + delta + 256) % 256;
    }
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
bool ForEachNal(const uint8_t* data, size_t size, NalFraming framing, F f) {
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

bool HevcSpsHasOneSubLayer(const uint8_t* nal, size_t size) {
  // After the 2-byte header: sps_video_parameter_set_id u(4),
  // sps_max_sub_layers_minus1 u(3). No emulation prevention can come first.
  if (size < 3 || ((nal[0] >> 1) & 0x3F) != kHevcSpsType) return false;
  return ((nal[2] >> 1) & 7) == 0;
}

bool ExtradataLetsSkip(NalCodec codec, const uint8_t* data, size_t size, NalFraming* framing) {
  if (!data || size < 7) return false;
  int found = 0;
  // A list of NAL units each after a 2-byte length, from `i` on.
  auto units = [&](size_t& i, int count, bool onlySps) {
    for (int k = 0; k < count; ++k) {
      if (size - i < 2) return false;
      const size_t n = (size_t(data[i]) << 8) | data[i + 1];
      i += 2;
      if (n == 0 || n > size - i) return false;
      if (!onlySps || IsSps(codec, data + i)) {
        ++found;
        if (!SpsLetsSkip(codec, data + i, n)) return false;
      }
      i += n;
    }
    return true;
  };
  if (data[0] == 1 && codec == NalCodec::H264) {  // avcC: its SPS list
    framing->lengthSize = (data[4] & 3) + 1;
    size_t i = 6;
    return units(i, data[5] & 0x1F, false) && found > 0;
  }
  if (data[0] == 1 && codec == NalCodec::Hevc) {  // hvcC: arrays of NAL units by type
    if (size < 23) return false;
    framing->lengthSize = (data[21] & 3) + 1;
    size_t i = 23;
    for (int a = 0; a < data[22]; ++a) {
      if (size - i < 3) return false;
      const bool sps = (data[i] & 0x3F) == kHevcSpsType;
      const int count = (data[i + 1] << 8) | data[i + 2];
      i += 3;
      if (!units(i, count, !sps)) return false;
    }
    return found > 0;
  }
  framing->lengthSize = 0;
  const bool all = ForEachNal(data, size, *framing, [&](const uint8_t* nal, size_t n) {
    if (!IsSps(codec, nal)) return true;
    ++found;
    return SpsLetsSkip(codec, nal, n);
  });
  return all && found > 0;
}

bool PacketLetsSkip(NalCodec codec, const uint8_t* data, size_t size, NalFraming framing) {
  if (!data) return true;
  return ForEachNal(data, size, framing, [codec](const uint8_t* nal, size_t n) {
    return !IsSps(codec, nal) || SpsLetsSkip(codec, nal, n);
  });
}

}  // namespace framewell
