// The stages of an export with choices on the export road.

#include "engine/ChoicesStages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/ScheduleReader.h"
#include "image/AreaResize.h"

namespace flickerloom::detail {

void FetchScheduled(const Plan& plan, const FrameSource& frames, int64_t k, RoadFrame& f) {
  const ChoicesSource& source = *plan.source;
  f.time_ms = plan.schedule.TimeOf(k);
  f.delay = plan.schedule.delay;
  f.pixels = std::make_unique<uint8_t[]>(FrameBytes(source.width, source.height));
  if (frames) frames(f.time_ms, f.pixels.get());
  f.width = source.width;
  f.height = source.height;
}

std::function<bool(RoadFrame&)> FetchStage(const Plan& plan, const ProgressVars& pv, int64_t offset,
                                           std::function<void(const RoadFrame&)> fetched) {
  // Shared by the copies of the stage; the road calls one of them at a time.
  auto reader =
      std::make_shared<ScheduleReader>(plan.schedule, plan.source->frames, plan.source->width,
                                       plan.source->height, plan.source->keyframes_ms);
  return [&plan, &pv, offset, reader, fetched = std::move(fetched)](RoadFrame& f) {
    if (pv.want_kill->load()) return false;
    const int64_t k = offset + f.index;
    FrameBuffer pixels = reader->Read(k, *pv.want_kill);
    if (!pixels) return false;  // cancelled within a block
    // A cancel may have cut the capture short (the library ends its calls
    // on one): that frame is not the movie's.
    if (pv.want_kill->load()) return false;
    f.time_ms = plan.schedule.TimeOf(k);
    f.delay = plan.schedule.delay;
    f.pixels = std::move(pixels);
    f.width = plan.source->width;
    f.height = plan.source->height;
    if (fetched) fetched(f);
    return true;
  };
}

FrameShape ShapeOf(const Plan& plan) {
  FrameShape shape{plan.source->width, plan.source->height, plan.size.width, plan.size.height,
                   plan.choices.quality != kClassicQuality};
  const FrameRegion r = plan.region;
  if (!(r == FrameRegion{0, 0, plan.source->width, plan.source->height})) {
    shape.crop_width = r.width;
    shape.crop_height = r.height;
  }
  // Backward, the reader keeps two blocks of frames, at least a frame each.
  if (plan.choices.direction != Direction::Forward)
    shape.fetch_bytes =
        2 * std::max<int64_t>(kBackBlockBytes, FrameBytes(plan.source->width, plan.source->height));
  return shape;
}

RoadStages::Stage Chain(RoadStages::Stage first, RoadStages::Stage then) {
  if (!first) return then;
  if (!then) return first;
  return [first = std::move(first), then = std::move(then)](RoadFrame& f) {
    first(f);
    then(f);
  };
}

RoadStages::Stage CropStage(const Plan& plan) {
  const FrameRegion r = plan.region;
  const int32_t w = plan.source->width, h = plan.source->height;
  if (r == FrameRegion{0, 0, w, h}) return {};
  return [r, w, h](RoadFrame& f) {
    FrameBuffer cut(new uint8_t[FrameBytes(r.width, r.height)]);
    // Rows are stored bottom row first: top row y of the picture is stored
    // row h − 1 − y, and the region's rows keep that order.
    const size_t row = size_t(r.width) * 4;
    for (int32_t y = 0; y < r.height; ++y) {
      const uint8_t* from =
          f.pixels.get() + (size_t(h - 1 - (r.y + y)) * size_t(w) + size_t(r.x)) * 4;
      std::memcpy(cut.get() + size_t(r.height - 1 - y) * row, from, row);
    }
    f.pixels = std::move(cut);
    f.width = r.width;
    f.height = r.height;
  };
}

RoadStages::Stage ResizeStage(const Plan& plan) {
  const OutputSize out = plan.size;
  const FrameRegion r = plan.region;
  if (out.width == r.width && out.height == r.height) return {};
  const bool whole_frame = r == FrameRegion{0, 0, plan.source->width, plan.source->height};
  if (plan.choices.half && whole_frame) {
    // The classic halving, as `half` always was on square pixels.
    AnimExportJob job;
    job.width = plan.source->width;
    job.height = plan.source->height;
    job.out_width = out.width;
    job.out_height = out.height;
    return [job](RoadFrame& f) {
      f.pixels = detail::PrepareFrame(job, std::move(f.pixels));
      f.width = job.out_width;
      f.height = job.out_height;
    };
  }
  return [out](RoadFrame& f) {
    FrameBuffer resized(new uint8_t[FrameBytes(out.width, out.height)]);
    if (!zarpimg::AreaResize(f.pixels.get(), f.width, f.height, resized.get(), out.width,
                             out.height))
      throw std::bad_alloc();  // the sizes were checked: only memory can be short
    f.pixels = std::move(resized);
    f.width = out.width;
    f.height = out.height;
  };
}

RoadStages::Stage PrepareStage(const Plan& plan) {
  return Chain(CropStage(plan), ResizeStage(plan));
}

ExportResult RunPlan(const Plan& plan, const std::string& file_name, const ProgressVars& pv,
                     int threads, const ExportHooks& hooks, Placement placement,
                     const PendingEnd* end) {
  const int64_t total = plan.schedule.count;
  RoadStages stages;
  // Outlives the road; done at the last frame, before the source may go.
  ToldSchedule told(plan.source->tell_schedule, total,
                    [&plan](int64_t k) { return plan.schedule.TimeOf(k); });
  stages.fetch = FetchStage(plan, pv, 0, [&](const RoadFrame& f) {
    if (f.index != total - 1) return;
    told.Done();
    if (hooks.source_done) hooks.source_done();
  });
  stages.prepare = WithCaption(plan, PrepareStage(plan));
  EncoderStages encoder(plan);
  encoder.AddTo(stages);
  detail::AnimWriter writer(file_name, plan.size.width, plan.size.height, encoder.Header(),
                            placement);
  FrameRoad road(std::move(stages), total, threads, RoadWindow(ShapeOf(plan), threads));
  detail::WriteLoop loop;
  loop.progress = &pv;
  loop.total = total;
  loop.frame_written = hooks.frame_written;
  loop.frames_may_drop = encoder.FramesMayDrop();
  loop.end = end;
  return detail::WriteRoad(road, writer, loop);
}
}  // namespace flickerloom::detail
