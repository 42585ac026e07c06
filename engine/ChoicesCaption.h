#pragma once

// The caption of an export with choices: painted once per export when the
// plan is made, drawn over every frame right after the resize, and handed
// to the fine encoder as pixels whose colours it keeps exact and steady.

#include <memory>
#include <string>

#include "engine/ChoicesPlan.h"
#include "engine/ExportRoad.h"
#include "fine/FineEncoder.h"

namespace flickerloom::detail {

// Paints the plan's caption at the GIF's size with the source's painter
// and checks what came back (see CaptionImage); nothing to do without a
// caption. False with the reason: no painter, a caption size above the
// GIF's height, a painter's failure or an image that breaks the rules.
bool PaintPlanCaption(const ChoicesSource& source, Plan* plan, std::string* why);

// `prepare`, then the caption drawn over the frame; `prepare` itself when
// the plan has no caption.
RoadStages::Stage WithCaption(const Plan& plan, RoadStages::Stage prepare);

// The fine encoder's settings for the plan's frames at `quality`, with the
// caption's pixels fixed.
fine::Settings FineSettingsFor(const Plan& plan, int quality);

}  // namespace flickerloom::detail
