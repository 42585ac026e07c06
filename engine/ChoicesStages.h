#pragma once

// The stages of an export with choices on the export road (ExportRoad.h):
// fetch by the schedule, prepare (the resize, then the caption: see
// ChoicesCaption.h), the classic or the fine encoder, and the whole run of a
// plan into a file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/ChoicesCaption.h"
#include "engine/ChoicesPlan.h"
#include "engine/ExportRoad.h"
#include "engine/FineStages.h"
#include "engine/FrameBudget.h"

namespace flickerloom::detail {

// Fetches schedule frame `k` into `f`, at the source's size, with the
// schedule's delay. Zeroed first: a frame the source cannot deliver is black.
void FetchScheduled(const Plan& plan, const FrameSource& frames, int64_t k, RoadFrame& f);

// Fetch: schedule frame `offset` + k for road frame k, in output order,
// backward stretches in blocks (ScheduleReader.h). A cancel ends the road
// before the source is called again.
std::function<bool(RoadFrame&)> FetchStage(const Plan& plan, const ProgressVars& pv, int64_t offset,
                                           std::function<void(const RoadFrame&)> fetched);

// The sizes and the encoder of a plan's frames, for the memory they take
// (FrameBudget.h).
FrameShape ShapeOf(const Plan& plan);

// Both stages, one after the other; either may be empty.
RoadStages::Stage Chain(RoadStages::Stage first, RoadStages::Stage then);

// The crop: the plan's region of the frame, cut out; nothing without a crop
// (the region is then the whole frame).
RoadStages::Stage CropStage(const Plan& plan);

// The resize from the region to the GIF's size: the classic halving for
// `half` on the whole frame, else the area filter; nothing when the size
// stays.
RoadStages::Stage ResizeStage(const Plan& plan);

// Prepare: the crop, then the resize (so a crop of non-square pixels is
// resampled once, straight from its region of the frame).
RoadStages::Stage PrepareStage(const Plan& plan);

// The encoder's stages of a plan and what the header and the writer need of
// them: the classic convert and encode, or the fine encoder's ordered and
// encode stages. Outlives the road and the writer that use it, since the
// fine header's global table is filled in by the road.
class EncoderStages {
 public:
  explicit EncoderStages(const Plan& plan) : loop_(plan.choices.loop) {
    if (plan.choices.quality != kClassicQuality)
      fine_ = MakeFineStages(FineSettingsFor(plan, plan.choices.quality));
  }
  void AddTo(RoadStages& stages) {
    if (fine_) return fine_->AddTo(stages);
    // The classic stages of a job without a resize: convert and encode only.
    static const AnimExportJob kNoResize;
    RoadStages classic = detail::ClassicStages(kNoResize);
    stages.convert = std::move(classic.convert);
    stages.encode = std::move(classic.encode);
  }
  ZarpGIFFile::HeaderOptions Header() const {
    ZarpGIFFile::HeaderOptions header = fine_ ? fine_->Header() : detail::ClassicHeader();
    header.LoopCount = NetscapeRepeats(loop_);
    return header;
  }
  // The fine encoder merges frames that show no change into the one before.
  bool FramesMayDrop() const { return fine_ != nullptr; }

 private:
  int loop_;
  std::unique_ptr<FineStages> fine_;
};

// The whole export of the plan into `file_name`, by default written beside
// it and put in place once whole; its length pending when `end` is given
// (the plan's range is then the furthest it may come to).
ExportResult RunPlan(const Plan& plan, const std::string& file_name, const ProgressVars& pv,
                     int threads, const ExportHooks& hooks, Placement placement = Placement::Beside,
                     const PendingEnd* end = nullptr);

// RunChoicesExport, its length pending when `end` is given (as for RunPlan;
// not with a size limit, whose samples need the range).
ExportResult RunChoicesExport(const ChoicesSource& source, const ExportChoices& choices,
                              const std::string& file_name, const ProgressVars& progress,
                              int threads, const ExportHooks& hooks, const PendingEnd* end);
}  // namespace flickerloom::detail
