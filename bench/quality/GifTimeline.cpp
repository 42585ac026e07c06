/*
 * Replays a decoded GIF onto one RGB canvas and scores the result against source frames. Open
 * checks every image and gathers its timing, disposal and transparency into lists that share the
 * image index; it must succeed before At is called. At moves forward through those lists, and
 * DrawNext composites one image at a time onto the canvas that At returns. AddCrawl and AddBanding
 * are independent of the timeline and only add to the totals their caller keeps.
 */
#include "bench/quality/GifTimeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/support/Giflib.h"

namespace benchgif {

GifTimeline::GifTimeline() = default;

GifTimeline::~GifTimeline() = default;

bool GifTimeline::Open(const std::string& path, std::string* error) {
  file_ = std::make_unique<testsupport::GiflibFile>(path);
  if (!file_->ok()) {
    *error = "'" + path + "': " + file_->error_text;
    return false;
  }
  GifFileType* gif = file_->gif;
  if (gif->ImageCount < 1) {
    *error = "'" + path + "' has no image";
    return false;
  }
  width_ = gif->SWidth;
  height_ = gif->SHeight;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
    // DrawNext writes to the canvas without clipping, so it relies on this check. On a 320-wide
    // screen, Left 300 with Width 20 passes and Width 21 is refused.
    if (d.Left < 0 || d.Top < 0 || d.Width < 1 || d.Height < 1 || d.Left + d.Width > width_ ||
        d.Top + d.Height > height_) {
      *error = "image " + std::to_string(i) + " of '" + path + "' lies outside the screen";
      return false;
    }
    if (!d.ColorMap && !gif->SColorMap) {
      *error = "image " + std::to_string(i) + " of '" + path + "' has no colour table";
      return false;
    }
    // NO_TRANSPARENT_COLOR is -1, which no byte-sized index equals, so an image without a control
    // block is drawn fully opaque.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif, i, &gcb);  // leaves the defaults without a block
    delays_.push_back(gcb.DelayTime);
    disposal_.push_back(gcb.DisposalMode);
    transparent_.push_back(gcb.TransparentColor);
  }
  canvas_.assign(size_t(width_) * height_ * 3, 0);
  return true;
}

int GifTimeline::ImageCount() const { return int(delays_.size()); }

int64_t GifTimeline::DurationCs() const {
  int64_t sum = 0;
  for (int d : delays_) sum += d;
  return sum;
}

int GifTimeline::ShortDelays() const {
  return int(std::count_if(delays_.begin(), delays_.end(), [](int d) { return d < 2; }));
}

// Needs drawn_ below ImageCount(). The order matters: undo the previous image, save the canvas if
// this one will be undone later, then draw.
void GifTimeline::DrawNext() {
  const SavedImage& img = file_->gif->SavedImages[drawn_];
  const GifImageDesc& d = img.ImageDesc;
  // First undo what the previous image asked to be undone.
  if (drawn_ > 0) {
    const GifImageDesc& p = file_->gif->SavedImages[drawn_ - 1].ImageDesc;
    const int how = disposal_[drawn_ - 1];
    if (how == DISPOSE_BACKGROUND) {
      for (int y = p.Top; y < p.Top + p.Height; ++y)
        std::memset(&canvas_[(size_t(y) * width_ + p.Left) * 3], 0, size_t(p.Width) * 3);
    } else if (how == DISPOSE_PREVIOUS) {
      canvas_ = saved_;
    }
  }
  // Saved after the undo and before any pixel is drawn, so the copy holds just what the next call
  // must bring back.
  if (disposal_[drawn_] == DISPOSE_PREVIOUS) saved_ = canvas_;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : file_->gif->SColorMap;
  const int clear = transparent_[drawn_];
  for (int y = 0; y < d.Height; ++y) {
    const GifByteType* row = img.RasterBits + size_t(y) * d.Width;
    uint8_t* out = &canvas_[(size_t(y + d.Top) * width_ + d.Left) * 3];
    for (int x = 0; x < d.Width; ++x, out += 3) {
      const int idx = row[x];
      if (idx == clear) continue;
      // An index past the table shows black, as most viewers do.
      if (idx >= map->ColorCount) {
        out[0] = out[1] = out[2] = 0;
        continue;
      }
      out[0] = map->Colors[idx].Red;
      out[1] = map->Colors[idx].Green;
      out[2] = map->Colors[idx].Blue;
    }
  }
  ++drawn_;
}

// With delays 10, 0, 10, At(0) draws image 0 and At(10) draws images 1 and 2, both starting at 10.
// The reference is to the live canvas, so a caller that needs the picture after the next call must
// copy it.
const std::vector<uint8_t>& GifTimeline::At(int64_t cs) {
  // Image i is on screen from the sum of the delays before it; an image with
  // delay 0 is drawn together with the one after it.
  if (drawn_ == 0) DrawNext();
  // The first draw above guarantees drawn_ - 1 is a valid index. An image whose start time equals
  // cs is already shown.
  while (drawn_ < ImageCount() && shownAt_ + delays_[drawn_ - 1] <= cs) {
    shownAt_ += delays_[drawn_ - 1];
    DrawNext();
  }
  return canvas_;
}

void AddCrawl(const uint8_t* sourceBefore, const uint8_t* source, const uint8_t* gifBefore,
              const uint8_t* gif, size_t pixels, Crawl* crawl) {
  crawl->pixels += int64_t(pixels);
  for (size_t i = 0; i < pixels * 3; i += 3) {
    // Only an exact match of all three bytes counts as steady, so crawling never exceeds steady.
    if (std::memcmp(sourceBefore + i, source + i, 3) != 0) continue;
    ++crawl->steady;
    if (std::memcmp(gifBefore + i, gif + i, 3) != 0) ++crawl->crawling;
  }
}

void AddBanding(const uint8_t* source, const uint8_t* gif, int w, int h, Banding* banding) {
  constexpr int kSide = 8;
  for (int by = 0; by + kSide <= h; by += kSide)
    for (int bx = 0; bx + kSide <= w; bx += kSide) {
      int64_t sum[3] = {0, 0, 0};
      for (int y = by; y < by + kSide; ++y)
        for (int x = bx; x < bx + kSide; ++x)
          for (int c = 0; c < 3; ++c) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c);
            // Differences keep their sign, so a dither's errors above and below the source cancel
            // within the block.
            sum[c] += int{gif[i]} - int{source[i]};
          }
      ++banding->blocks;
      for (const int64_t s : sum)
        if (std::abs(s) > int64_t{kBandLevels} * kSide * kSide) {
          ++banding->banded;
          // One primary over the limit is enough; stopping here counts the block once.
          break;
        }
    }
}

}  // namespace benchgif
