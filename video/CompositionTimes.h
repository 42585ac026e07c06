#pragma once

// When an MP4 or QuickTime track shows each frame, as its own tables say,
// and where those times contradict each other.
//
// FFmpeg gives a packet its presentation time from the composition-offset
// table (ctts) but checks the offsets only for being far out of range: an
// offset a few frames off, or an entry count that shifts every later offset
// onto another frame, puts frames at other frames' times. The decoder then
// gives a frame whose time is wrong, and the frame shown before it stands in
// for times that are not its own; what gives it away comes out only frames
// later. The tables themselves show it at once: in a sound track no two
// frames share a presentation time, and the frames of one group (a keyframe
// and those decoded after it up to the next) are shown after every frame of
// the group before (frames shown before their keyframe included) and before
// every frame of the group after.
//
// Nothing here uses FFmpeg: the tables are read from the file as it is.

#include <cstdint>
#include <string>
#include <vector>

namespace framewell {

// The composition offsets of the track whose header gives `trackId`, one
// for each frame in decoding order, as FFmpeg reads them: entries counting
// no frame are passed over, the table is cut at the track's frame count
// (from its decoding-time table), and a frame past its end has none (FFmpeg
// shows it at its decoding time: `listed` tells how many have one).
// `dtsShift` is how far FFmpeg moves every decoding time back so that
// negative offsets show no frame before it is decoded. False when the file
// has no such track, the track no composition offsets, FFmpeg drops them
// (one far out of range: the open's look at the decoded order sees to that),
// or they cannot be read. `bytesRead` counts the bytes read.
//
// A table whose counts add up to another number of frames than the track
// has (an entry's count lost or changed) gives every frame after the damage
// the offset of its neighbour in decoding order: together those times can
// look sound, and only the decoder's order shows them wrong. `counted` is
// that sum, to be told from the frame count.
struct CompositionTable {
  std::vector<int32_t> offset;
  size_t listed = 0;
  int64_t dtsShift = 0;
  uint64_t counted = 0;
  // The offsets differ: they put frames in another order than decoded.
  bool reorders = false;
};
// A track of more than `maxFrames` frames (the index's count) is not read.
bool ReadCompositionTable(const std::string& path, int64_t trackId, uint64_t maxFrames,
                          CompositionTable* table, int64_t* bytesRead = nullptr);

// A stretch of presentation time, [from, to).
struct TimeSpan {
  int64_t from = 0, to = 0;
};

// The stretches of presentation time that the frames' times `present` (in
// decoding order; `key` marks the keyframes) leave in doubt, ascending and
// apart: for every group of frames holding a frame whose time another frame
// shares, or that is not shown between the groups before and after it, from
// one frame (`frameDur`) after the last frame of the group before (the frame
// shown last before the group keeps its own slot) to the first frame of the
// group after, and wider where the group's own times reach further; the last
// group's stretch runs on to the end. Empty for a sound track.
std::vector<TimeSpan> ContradictedSpans(const std::vector<int64_t>& present,
                                        const std::vector<uint8_t>& key, int64_t frameDur);

}  // namespace framewell
