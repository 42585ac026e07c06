// The caption of an export with choices: painted once, checked, drawn over
// each frame, and its pixels given to the fine encoder.

#include "engine/ChoicesCaption.h"

#include <algorithm>
#include <cstring>

namespace flickerloom::detail {
namespace {

std::string Number(int64_t v) { return std::to_string(v); }

// Empty when the painted image keeps the rules of CaptionImage for a GIF of
// `size`; else what is wrong.
std::string ImageProblem(const CaptionImage& image, const OutputSize& size,
                         std::vector<uint32_t>* colours) {
  // The band must span the GIF's full width and lie inside its height: with height 100, top 90 and
  // 11 rows give 101 and are refused. The sum is taken in 64 bits so that a huge top cannot wrap
  // around. The byte count is checked here because the loops below and in FixedOf index the pixels
  // by width and rows alone.
  if (image.width != size.width || image.rows < 1 || image.top < 0 ||
      int64_t(image.top) + image.rows > size.height ||
      image.bgra.size() != FrameBytes(image.width, image.rows))
    return "the caption's band (" + Number(image.width) + " x " + Number(image.rows) + " at row " +
           Number(image.top) + ") does not fit the GIF (" + Number(size.width) + " x " +
           Number(size.height) + ")";
  for (size_t i = 0; i < image.bgra.size(); i += 4) {
    const uint8_t* p = &image.bgra[i];
    if (p[3] == 0) continue;
    if (p[3] != 255) return "the caption has pixels that are neither opaque nor clear";
    // Pixels lie in memory as B, G, R, A, while the key has red in its low byte: bytes 10, 20, 30
    // become 0x0A141E. FixedOf packs the same way, or its lookup would miss.
    const uint32_t rgb = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
    if (std::find(colours->begin(), colours->end(), rgb) != colours->end()) continue;
    // Reached only by a colour not yet listed, so an image with exactly kMaxCaptionColours passes.
    if (int(colours->size()) == kMaxCaptionColours)
      return "the caption has more than " + Number(kMaxCaptionColours) + " colours";
    colours->push_back(rgb);
  }
  return {};
}

// Which pixels of a raw frame (bottom row first) are the caption's, as the
// fine encoder takes them.
std::shared_ptr<const fine::FixedPixels> FixedOf(const CaptionImage& image,
                                                 const std::vector<uint32_t>& colours,
                                                 const OutputSize& size) {
  auto fixed = std::make_shared<fine::FixedPixels>();
  fixed->colours = colours;
  // 0 marks a pixel that is not the caption's, so colour indices are stored plus one.
  fixed->which.assign(size_t(size.width) * size_t(size.height), 0);
  for (int32_t r = 0; r < image.rows; ++r) {
    // The image has its top row first, the frame its bottom row: at height 100 and top 90, r = 0
    // lands in row 9.
    const size_t row = size_t(size.height - 1 - (image.top + r)) * size_t(size.width);
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.bgra[(size_t(r) * size_t(image.width) + size_t(x)) * 4];
      if (p[3] == 0) continue;
      const uint32_t rgb = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
      // The search finds every opaque colour because ImageProblem collected the list from this
      // same image. The value fits its byte only while kMaxCaptionColours is at most 255.
      fixed->which[row + size_t(x)] =
          uint8_t(1 + (std::find(colours.begin(), colours.end(), rgb) - colours.begin()));
    }
  }
  return fixed;
}

}  // namespace

// Needs the plan's choices and size already set, so MakePlan calls it last. The plan's caption and
// fixed pixels are written only once all checks have passed.
bool PaintPlanCaption(const ChoicesSource& source, Plan* plan, std::string* why) {
  const ExportChoices& c = plan->choices;
  if (c.caption.empty()) return true;
  if (!source.paint_caption) {
    *why = "a caption was asked for, but nothing here can draw text";
    return false;
  }
  if (CaptionPixelSize(c, plan->size.height) > plan->size.height) {
    *why = "caption size " + Number(c.caption_size) + " is taller than the GIF (" +
           Number(plan->size.height) + " pixels high)";
    return false;
  }
  auto image = std::make_shared<CaptionImage>();
  std::string painter_why;
  if (!source.paint_caption(plan->size.width, plan->size.height, c, image.get(), &painter_why)) {
    *why = "the caption could not be drawn" + (painter_why.empty() ? "" : ": " + painter_why);
    return false;
  }
  std::vector<uint32_t> colours;
  if (std::string problem = ImageProblem(*image, plan->size, &colours); !problem.empty()) {
    *why = problem;
    return false;
  }
  // Must come before the move below, which leaves `image` null.
  plan->fixed = FixedOf(*image, colours, plan->size);
  plan->caption = std::move(image);
  return true;
}

RoadStages::Stage WithCaption(const Plan& plan, RoadStages::Stage prepare) {
  if (!plan.caption) return prepare;
  // The stage holds its own share of the image, so it does not depend on the plan's lifetime.
  return [prepare = std::move(prepare), image = plan.caption](RoadFrame& f) {
    // Runs first because the rows below are counted in the frame size it leaves behind.
    if (prepare) prepare(f);
    // Opaque pixels replace the frame's, all four bytes, so that each is
    // the same in every frame.
    for (int32_t r = 0; r < image->rows; ++r) {
      const uint8_t* from = &image->bgra[size_t(r) * size_t(image->width) * 4];
      // The same flip as in FixedOf; the two must agree, or the encoder would fix other pixels
      // than those drawn here.
      uint8_t* to = f.pixels.get() + size_t(f.height - 1 - (image->top + r)) * size_t(f.width) * 4;
      for (int32_t x = 0; x < image->width; ++x, from += 4, to += 4)
        if (from[3] != 0) std::memcpy(to, from, 4);
    }
  };
}

fine::Settings FineSettingsFor(const Plan& plan, int quality) {
  fine::Settings s;
  s.width = plan.size.width;
  s.height = plan.size.height;
  s.quality = quality;
  // Shared, not copied, between the settings of different qualities; null without a caption.
  s.fixed = plan.fixed;
  return s;
}

}  // namespace flickerloom::detail
