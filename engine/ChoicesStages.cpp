// The stages of an export with choices on the export road.

#include "engine/ChoicesStages.h"

#include <stdexcept>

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
  return [&plan, &pv, offset, fetched = std::move(fetched)](RoadFrame& f) {
    if (pv.want_kill->load()) return false;
    FetchScheduled(plan, plan.source->frames, offset + f.index, f);
    if (fetched) fetched(f);
    return true;
  };
}

RoadStages::Stage PrepareStage(const Plan& plan) {
  const OutputSize out = plan.size;
  if (out.width == plan.source->width && out.height == plan.source->height) return {};
  if (plan.choices.half) {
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

ExportResult RunPlan(const Plan& plan, const std::string& file_name, const ProgressVars& pv,
                     int threads, const ExportHooks& hooks, Placement placement) {
  const int64_t total = plan.schedule.count;
  RoadStages stages;
  stages.fetch = FetchStage(plan, pv, 0, [&](const RoadFrame& f) {
    if (f.index == total - 1 && hooks.source_done) hooks.source_done();
  });
  stages.prepare = WithCaption(plan, PrepareStage(plan));
  EncoderStages encoder(plan);
  encoder.AddTo(stages);
  detail::AnimWriter writer(file_name, plan.size.width, plan.size.height, encoder.Header(),
                            placement);
  FrameRoad road(std::move(stages), total, threads, detail::WindowFor(threads));
  detail::WriteLoop loop;
  loop.progress = &pv;
  loop.total = total;
  loop.frame_written = hooks.frame_written;
  loop.frames_may_drop = encoder.FramesMayDrop();
  return detail::WriteRoad(road, writer, loop);
}
}  // namespace flickerloom::detail
