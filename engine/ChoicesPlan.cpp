// The plan of an export with choices: the choices judged, the schedule and
// the GIF's size worked out.

#include "engine/ChoicesPlan.h"

#include <algorithm>

#include "engine/ChoicesCaption.h"

namespace flickerloom::detail {

FrameRegion RegionOnFrame(const CropRect& crop, OutputSize picture, int32_t frame_w,
                          int32_t frame_h) {
  // One axis: [at, at + len) of `pic` pixels onto `frame` pixels, edges to
  // the nearest, halves up.
  auto axis = [](int64_t at, int64_t len, int64_t pic, int64_t frame, int32_t* from,
                 int32_t* size) {
    int64_t lo = (2 * at * frame + pic) / (2 * pic);
    int64_t hi = (2 * (at + len) * frame + pic) / (2 * pic);
    lo = std::min(lo, frame - 1);
    hi = std::clamp(hi, lo + 1, frame);
    *from = int32_t(lo);
    *size = int32_t(hi - lo);
  };
  FrameRegion r;
  axis(crop.x, crop.width, picture.width, frame_w, &r.x, &r.width);
  axis(crop.y, crop.height, picture.height, frame_h, &r.y, &r.height);
  return r;
}

bool MakePlan(const ChoicesSource& source, const ExportChoices& choices, Plan* plan,
              std::string* why) {
  if (std::string problem = ChoicesProblem(choices); !problem.empty()) {
    *why = problem;
    return false;
  }
  plan->source = &source;
  plan->choices = choices;
  plan->schedule = ScheduleFor(choices);
  if (!ExportSizeFor(source, choices, &plan->size, why)) return false;
  if (source.width < 1 || source.height < 1) {
    *why = "the movie has no picture size";
    return false;
  }
  plan->picture = PictureSizeOf(source);
  const CropRect whole{plan->picture.width, plan->picture.height, 0, 0};
  plan->region = RegionOnFrame(choices.crop.width != 0 ? choices.crop : whole, plan->picture,
                               source.width, source.height);
  AnimExportJob sizes;  // the classic export's own size rules
  sizes.width = source.width;
  sizes.height = source.height;
  sizes.out_width = plan->size.width;
  sizes.out_height = plan->size.height;
  return detail::SizesUsable(sizes, why) && PaintPlanCaption(source, plan, why);
}

ExportResult Failed(std::string text, int64_t total) {
  ExportResult r;
  r.status = ExportStatus::Failed;
  r.error_text = std::move(text);
  r.frames_total = total;
  return r;
}

ExportResult Failed(const ExportFailure& failure, int64_t total) {
  ExportResult r;
  r.Fail(failure);
  r.frames_total = total;
  return r;
}
}  // namespace flickerloom::detail
