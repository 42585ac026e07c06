// The plan of an export with choices: the choices judged, the schedule and
// the GIF's size worked out.

#include "engine/ChoicesPlan.h"

#include "engine/ChoicesCaption.h"

namespace flickerloom::detail {

bool MakePlan(const ChoicesSource& source, const ExportChoices& choices, Plan* plan,
              std::string* why) {
  if (std::string problem = ChoicesProblem(choices); !problem.empty()) {
    *why = problem;
    return false;
  }
  plan->source = &source;
  plan->choices = choices;
  plan->schedule = ScheduleFor(choices);
  if (!OutputSizeFor(source.width, source.height, choices, &plan->size, why)) return false;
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
