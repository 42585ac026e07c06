#pragma once

// The fine encoder as stages of the export road (ExportRoad.h): the
// sequencer as the ordered stage (which pixels a frame draws, its crop, and
// whether it merges into the frame before, which drops it from the road),
// and the palette, dither, lossy LZW and image encoding as the encode
// stage, on any number of workers. The bytes are those of fine::Encoder
// for the same frames, whatever the thread count.
//
// Use, for frames of width × height after any resize:
//
//   std::unique_ptr<FineStages> fine = MakeFineStages(width, height, quality);
//   fine->AddTo(stages);                       // sets stages.ordered and stages.encode
//   ZarpGIFFile::HeaderOptions header = fine->Header();
//   header.LoopCount = NetscapeRepeats(loop);
//   detail::AnimWriter writer(file_name, width, height, header);
//   ...
//   loop.frames_may_drop = true;               // merged frames add their delay
//
// The header's global table is the first frame's palette: it is filled in
// when the first frame passes the ordered stage, before the writer opens
// the file, so `fine` must outlive the road and the writer.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/ExportRoad.h"
#include "fine/FineEncoder.h"
#include "gif/ZarpGIFFile.h"

namespace flickerloom {

class FineStages {
 public:
  FineStages(int32_t width, int32_t height, int quality);
  explicit FineStages(const fine::Settings& settings);
  FineStages(const FineStages&) = delete;
  FineStages& operator=(const FineStages&) = delete;

  void AddTo(detail::RoadStages& stages);
  // A global table of 256 entries (black until the first frame is ordered);
  // no loop block: set LoopCount.
  ZarpGIFFile::HeaderOptions Header() const;

 private:
  fine::Settings settings_;
  fine::Sequencer sequencer_;  // the ordered stage's state: one frame at a time
  std::array<uint32_t, 256> global_{};
};

std::unique_ptr<FineStages> MakeFineStages(int32_t width, int32_t height, int quality);
// With settings of one's own, such as pixels kept fixed (fine::FixedPixels).
std::unique_ptr<FineStages> MakeFineStages(const fine::Settings& settings);

}  // namespace flickerloom
