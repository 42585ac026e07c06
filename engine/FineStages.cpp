#include "engine/FineStages.h"

#include <utility>

namespace flickerloom {
namespace {

// The sequencer's plan travels with its frame to the encode stage.
struct PlanExtra : detail::RoadFrame::Extra {
  explicit PlanExtra(fine::Plan p) : plan(std::move(p)) {}
  fine::Plan plan;
};

fine::Settings SettingsFor(int32_t width, int32_t height, int quality) {
  fine::Settings s;
  s.width = width;
  s.height = height;
  s.quality = quality;
  return s;
}

}  // namespace

FineStages::FineStages(int32_t width, int32_t height, int quality)
    : FineStages(SettingsFor(width, height, quality)) {}

FineStages::FineStages(const fine::Settings& settings)
    : settings_(settings), sequencer_(settings_) {}

void FineStages::AddTo(detail::RoadStages& stages) {
  stages.ordered = [this](detail::RoadFrame& f) {
    fine::Plan plan = sequencer_.Next(f.pixels.get(), f.delay);
    if (plan.first) global_ = plan.global->rgb;
    f.dropped = plan.merged;
    // A merged frame is never encoded: it goes on with its delay alone.
    if (f.dropped) return f.pixels.reset();
    f.extra = std::make_unique<PlanExtra>(std::move(plan));
  };
  stages.encode = [this](detail::RoadFrame& f) {
    auto* extra = static_cast<PlanExtra*>(f.extra.get());
    f.encoded = fine::Encode(settings_, f.pixels.get(), extra->plan).encoded;
    // The frame waits for the writer with its image alone: its pixels and
    // its plan's mask are full-size buffers that nothing reads any more.
    f.pixels.reset();
    f.extra.reset();
  };
}

ZarpGIFFile::HeaderOptions FineStages::Header() const {
  ZarpGIFFile::HeaderOptions header;
  header.GlobalPalette = global_.data();
  header.GlobalPaletteBits = 8;
  header.LoopCount = -1;
  return header;
}

std::unique_ptr<FineStages> MakeFineStages(int32_t width, int32_t height, int quality) {
  return std::make_unique<FineStages>(width, height, quality);
}

std::unique_ptr<FineStages> MakeFineStages(const fine::Settings& settings) {
  return std::make_unique<FineStages>(settings);
}

}  // namespace flickerloom
