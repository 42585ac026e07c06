#pragma once

// What an H.264 stream says about its frame reordering. libavcodec's decoder
// takes the reorder depth from a sequence parameter set's
// bitstream_restriction fields when they are there; without them it guesses
// it from the pictures it has seen, so its output (which frames it drops as
// out of order) depends on every picture it was given.

#include <cstddef>
#include <cstdint>

namespace framewell {

// True when the sequence parameter set NAL unit `nal` (header byte first,
// emulation-prevention bytes still in) states the reorder depth. False when
// it does not, or cannot be read.
bool H264SpsStatesReorder(const uint8_t* nal, size_t size);

// How a stream's NAL units are delimited: start codes (Annex B) or a
// big-endian length of `lengthSize` bytes before each (avcC, MP4 and
// Matroska). lengthSize 0 means start codes.
struct H264Framing {
  int lengthSize = 0;
};

// Reads the extradata of an H.264 stream: its framing, and whether every
// sequence parameter set in it states the reorder depth. False when there is
// no parameter set or one does not.
bool H264ExtradataStatesReorder(const uint8_t* data, size_t size, H264Framing* framing);

// Every sequence parameter set among the NAL units of `data` (one packet in
// `framing`) states the reorder depth; true when there is none.
bool H264PacketSpsStateReorder(const uint8_t* data, size_t size, H264Framing framing);

}  // namespace framewell
