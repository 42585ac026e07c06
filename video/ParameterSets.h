#pragma once

// What a stream's sequence parameter sets say about passing over frames that
// no other frame refers to.
//
// H.264: libavcodec's decoder takes the reorder depth from an SPS's
// bitstream_restriction fields when they are there; without them it guesses
// it from the pictures it has seen, so its output (which frames it drops as
// out of order) would depend on the pictures it was not given.
//
// HEVC: a picture marked non-reference is only so for its own temporal
// sub-layer; pictures of higher sub-layers may refer to it. With a single
// sub-layer, nothing does.

#include <cstddef>
#include <cstdint>

namespace framewell {

enum class NalCodec { H264, Hevc };

// How a stream's NAL units are delimited: start codes (Annex B) or a
// big-endian length of `lengthSize` bytes before each (avcC and hvcC: MP4,
// QuickTime and Matroska). lengthSize 0 means start codes.
struct NalFraming {
  int lengthSize = 0;
};

// True when the H.264 SPS NAL unit `nal` (header byte first,
// emulation-prevention bytes still in) states the reorder depth. False when
// it does not, or cannot be read.
bool H264SpsStatesReorder(const uint8_t* nal, size_t size);

// True when the HEVC SPS NAL unit `nal` (2-byte header first) has a single
// temporal sub-layer.
bool HevcSpsHasOneSubLayer(const uint8_t* nal, size_t size);

// Reads a stream's extradata (avcC, hvcC or Annex B): its framing, and
// whether every SPS in it lets frames be passed over. False when there is
// no SPS or one does not.
bool ExtradataLetsSkip(NalCodec codec, const uint8_t* data, size_t size, NalFraming* framing);

// Every SPS among the NAL units of `data` (one packet in `framing`) lets
// frames be passed over; true when there is none.
bool PacketLetsSkip(NalCodec codec, const uint8_t* data, size_t size, NalFraming framing);

}  // namespace framewell
