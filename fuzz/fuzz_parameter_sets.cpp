// libFuzzer entry: the readers of H.264 and HEVC parameter sets over
// arbitrary bytes, as a movie's extradata and as one of its packets. They
// read what a movie file holds before the decoder sees it, so they must stay
// inside their input whatever it is.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/ParameterSets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the codec and a packet framing; the rest is the
  // input, copied so that a read past its end is one past a heap block.
  const framewell::NalCodec codec =
      (data[0] & 1) ? framewell::NalCodec::Hevc : framewell::NalCodec::H264;
  const std::vector<uint8_t> in(data + 1, data + size);
  const uint8_t* p = in.empty() ? nullptr : in.data();
  framewell::H264SpsStatesReorder(p, in.size());
  framewell::HevcSpsHasOneSubLayer(p, in.size());
  framewell::NalFraming framing;
  framewell::ExtradataLetsSkip(codec, p, in.size(), &framing);
  framewell::NalFraming given;
  given.lengthSize = (data[0] >> 1) % 5;  // 0 (start codes) to 4
  framewell::PacketLetsSkip(codec, p, in.size(), given);
  framewell::PacketLetsSkip(codec, p, in.size(), framing);
  return 0;
}
