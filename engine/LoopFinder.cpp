#include "engine/LoopFinder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>

#include "engine/ExportError.h"
#include "engine/ExportPipeline.h"
#include "engine/TimeText.h"
#include "simd/SimdLevel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace flickerloom {
namespace {

// A grid step in thousandths of a millisecond of movie time.
int64_t Per(const LoopSearch& s) { return int64_t(s.step_ms) * s.speed; }
// ⌊a / b⌋ for b > 0, also below 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// The movie time of grid index k (k = −1 the step before the start).
int64_t GridTime(const LoopSearch& s, int64_t k) {
  return s.start_ms + FloorDiv(k * Per(s), kNormalSpeed);
}
// The fewest and the most steps from the start whose length lies in
// [min_ms, max_ms]: ⌊d·per / 1000⌋ ≥ min_ms, and ≤ max_ms.
int64_t MinSteps(const LoopSearch& s) {
  return (int64_t(s.min_ms) * kNormalSpeed + Per(s) - 1) / Per(s);
}
int64_t MaxSteps(const LoopSearch& s) {
  return ((int64_t(s.max_ms) + 1) * kNormalSpeed - 1) / Per(s);
}
// The last grid index: GridTime(last) ≤ end_ms.
int64_t LastIndex(const LoopSearch& s) {
  return ((int64_t(s.end_ms) - s.start_ms + 1) * kNormalSpeed - 1) / Per(s);
}
// The last index the search reads.
int64_t LastIndexRead(const LoopSearch& s) {
  return s.fixed_start ? std::min(LastIndex(s), MaxSteps(s)) : LastIndex(s);
}

std::string Ms(int64_t ms) { return std::to_string(ms) + " ms"; }

}  // namespace

std::string LoopStepText(const LoopSearch& s) {
  std::string text = std::to_string(Per(s) / kNormalSpeed);
  if (int64_t frac = Per(s) % kNormalSpeed; frac != 0) {
    std::string digits = std::to_string(kNormalSpeed + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " ms";
}

namespace {

// One candidate on the grid: frames `start` and `end` (indices), and the sum
// of absolute differences between their thumbnails.
struct Pair {
  int64_t start = 0;
  int64_t end = 0;
  uint32_t sad = 0;
};

// The ranking: the smaller sum, then the earlier start, then the shorter range.
bool Better(const Pair& a, const Pair& b) {
  return std::tuple(a.sad, a.start, a.end - a.start) < std::tuple(b.sad, b.start, b.end - b.start);
}

// A row's sums fit the 32 bits the rows keep.
static_assert(int64_t(kLoopThumbWidth) * kLoopThumbHeight * 3 * 255 < (int64_t(1) << 32));

// ---- The sum of absolute differences, in its forms (simd/SimdLevel.h) ---------
//
// The comparisons are most of the search's own work once --max is more than a
// few seconds (51 thumbnails of 9216 bytes a frame at the defaults, 291 at
// 30 s), and x86's sum-of-absolute-differences instruction does 16 or 32
// bytes at once. The sums are exact in every form, so the ranking is the
// same on every processor.

using DifferenceForm = uint64_t (*)(const uint8_t* a, const uint8_t* b, size_t n);

uint64_t DifferencePlain(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t sum = 0;
  for (size_t k = 0; k < n; ++k) sum += uint64_t(a[k] > b[k] ? a[k] - b[k] : b[k] - a[k]);
  return sum;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse2"))) uint64_t DifferenceSse2(const uint8_t* a, const uint8_t* b,
                                                        size_t n) {
  __m128i acc = _mm_setzero_si128();
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));  // two 64-bit sums of eight bytes each
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  return lanes[0] + lanes[1] + DifferencePlain(a + k, b + k, n - k);
}

__attribute__((target("avx2"))) uint64_t DifferenceAvx2(const uint8_t* a, const uint8_t* b,
                                                        size_t n) {
  __m256i acc = _mm256_setzero_si256();
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(x, y));
  }
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + DifferenceSse2(a + k, b + k, n - k);
}
#endif

struct LoopForms {
  DifferenceForm difference;
};

LoopForms ChooseLoopForms(simd::Level level) {
#if defined(__x86_64__) || defined(__i386__)
  if (level >= simd::Level::Avx2) return {DifferenceAvx2};
  if (level >= simd::Level::Sse2) return {DifferenceSse2};
#endif
  (void)level;
  return {DifferencePlain};  // also the scalar form: the plain loop is all there is to it
}

using LoopFormsTable = simd::Table<LoopForms, ChooseLoopForms>;

// The scores of the candidates that end at one grid index, by start.
struct Row {
  int64_t end = -1;         // -1: the slot holds no row
  int64_t first_start = 0;  // start of sad[0]
  std::vector<uint32_t> sad;
};

// The last few rows of scores: a candidate is judged once every row that can
// hold a near one has been worked out.
class Rows {
 public:
  static constexpr int kCount = 2 * kLoopNearSteps + 1;

  Row& Slot(int64_t end) { return rows_[size_t(end % kCount)]; }
  const Row& Slot(int64_t end) const { return rows_[size_t(end % kCount)]; }

  // The candidate (start, end) when it was worked out and is still held.
  bool Find(int64_t start, int64_t end, Pair* p) const {
    if (end < 0) return false;
    const Row& r = Slot(end);
    if (r.end != end || start < r.first_start || start >= r.first_start + int64_t(r.sad.size()))
      return false;
    *p = {start, end, r.sad[size_t(start - r.first_start)]};
    return true;
  }

 private:
  Row rows_[kCount];
};

// The best `count` candidates seen so far, best first.
void Offer(std::vector<Pair>* best, const Pair& p, int count) {
  if (int(best->size()) == count && !Better(p, best->back())) return;
  best->insert(std::upper_bound(best->begin(), best->end(), p, Better), p);
  if (int(best->size()) > count) best->pop_back();
}

// Offers the candidates of row `end` that no near candidate beats.
void JudgeRow(const Rows& rows, int64_t end, std::vector<Pair>* best, int count) {
  if (end < 0) return;
  const Row& row = rows.Slot(end);
  if (row.end != end) return;
  for (size_t k = 0; k < row.sad.size(); ++k) {
    const Pair p{row.first_start + int64_t(k), end, row.sad[k]};
    bool beaten = false;
    for (int64_t de = -kLoopNearSteps; de <= kLoopNearSteps && !beaten; ++de)
      for (int64_t ds = -kLoopNearSteps; ds <= kLoopNearSteps && !beaten; ++ds) {
        Pair q;
        if ((de != 0 || ds != 0) && rows.Find(p.start + ds, p.end + de, &q)) beaten = Better(q, p);
      }
    if (!beaten) Offer(best, p, count);
  }
}

// The search's result failed with `text`: no loops, what was read kept.
LoopResult FailedWith(LoopResult result, std::string text) {
  result.status = ExportStatus::Failed;
  result.error_text = std::move(text);
  result.loops.clear();
  return result;
}

// Empty when a search over frames of width × height can run, else why not.
std::string SearchProblem(const LoopSearch& search, int32_t width, int32_t height) {
  const LoopProblem problem = LoopProblemOf(search);
  if (problem != LoopProblem::None) return LoopProblemText(problem, search);
  if (width < 1 || height < 1) return "the movie has no picture of a usable size";
  const CropRect& region = search.region;
  if (region.width != 0 &&
      (region.height < 1 || region.x < 0 || region.y < 0 ||
       int64_t(region.x) + region.width > width || int64_t(region.y) + region.height > height))
    return "the part of the picture to compare does not lie in the frame";
  return {};
}

// Judges the rows still open after the last one read, and puts the best
// candidates into the result, their scores per thumbnail byte.
void FinishRanking(const Rows& rows, int64_t last, const LoopSearch& search, size_t thumb_bytes,
                   std::vector<Pair>* best, LoopResult* result) {
  for (int64_t j = last - kLoopNearSteps + 1; j <= last; ++j) JudgeRow(rows, j, best, search.count);
  const double cells = double(thumb_bytes);
  for (const Pair& p : *best)
    result->loops.push_back({int32_t(GridTime(search, p.start)), int32_t(GridTime(search, p.end)),
                             double(p.sad) / cells});
}

}  // namespace

using detail::FinishedGuard;

uint64_t LoopDifference(const uint8_t* a, const uint8_t* b, size_t n, simd::Level level) {
  return LoopFormsTable::At(level).difference(a, b, n);
}

LoopProblem LoopProblemOf(const LoopSearch& s) {
  if (s.step_ms < 1) return LoopProblem::BadStep;
  if (s.count < 1) return LoopProblem::BadCount;
  if (s.speed < kMinSpeed || s.speed > kMaxSpeed) return LoopProblem::BadSpeed;
  if (int64_t(s.min_ms) * kNormalSpeed < Per(s)) return LoopProblem::MinBelowStep;
  if (s.min_ms > s.max_ms) return LoopProblem::MinAboveMax;
  if (MinSteps(s) > MaxSteps(s)) return LoopProblem::NoWholeLength;
  if (s.end_ms < s.start_ms) return LoopProblem::EndBeforeStart;
  if (LastIndex(s) < MinSteps(s)) return LoopProblem::RangeTooShort;
  return LoopProblem::None;
}

std::string LoopProblemText(LoopProblem problem, const LoopSearch& s) {
  switch (problem) {
    case LoopProblem::None:
      return {};
    case LoopProblem::BadStep:
      return "the frame step (" + Ms(s.step_ms) + ") is not above 0";
    case LoopProblem::BadCount:
      return "no loops asked for";
    case LoopProblem::BadSpeed:
      return "the speed " + std::to_string(s.speed) + " is outside " + std::to_string(kMinSpeed) +
             " to " + std::to_string(kMaxSpeed) + " thousandths";
    case LoopProblem::MinBelowStep:
      return "the shortest loop (" + Ms(s.min_ms) + ") is below one frame step (" +
             LoopStepText(s) + ")";
    case LoopProblem::MinAboveMax:
      return "the shortest loop (" + Ms(s.min_ms) + ") is longer than the longest (" +
             Ms(s.max_ms) + ")";
    case LoopProblem::NoWholeLength:
      return "no length from " + Ms(s.min_ms) + " to " + Ms(s.max_ms) +
             " is a whole number of frame steps (" + LoopStepText(s) + ")";
    case LoopProblem::EndBeforeStart:
      return "the range ends (" + TimeTextMS(s.end_ms) + ") before it starts (" +
             TimeTextMS(s.start_ms) + ")";
    case LoopProblem::RangeTooShort:
      return "the range " + TimeTextMS(s.start_ms) + " to " + TimeTextMS(s.end_ms) +
             " is shorter than the shortest loop (" + Ms(GridTime(s, MinSteps(s)) - s.start_ms) +
             ")";
  }
  return {};
}

int64_t LoopFramesToRead(const LoopSearch& s) {
  return LoopProblemOf(s) == LoopProblem::None ? LastIndexRead(s) + 1 : 0;
}

int32_t LoopFurthestEnd(const LoopSearch& s) {
  if (LoopProblemOf(s) != LoopProblem::None) return s.start_ms;
  return int32_t(GridTime(s, LastIndexRead(s)));
}

void LoopThumbSize(int32_t width, int32_t height, int32_t* thumb_w, int32_t* thumb_h) {
  const int64_t w = std::max<int32_t>(width, 1), h = std::max<int32_t>(height, 1);
  // The scale num / den: the larger of w / 64 and h / 48 (compared as
  // fractions), at least 1.
  int64_t num = 1, den = 1;
  if (w * kLoopThumbHeight >= h * kLoopThumbWidth) {
    if (w > kLoopThumbWidth) num = w, den = kLoopThumbWidth;
  } else if (h > kLoopThumbHeight) {
    num = h, den = kLoopThumbHeight;
  }
  // side / (num / den), rounded to nearest.
  *thumb_w = int32_t(std::max<int64_t>(1, (2 * w * den + num) / (2 * num)));
  *thumb_h = int32_t(std::max<int64_t>(1, (2 * h * den + num) / (2 * num)));
}

std::vector<uint8_t> LoopThumbnail(const uint8_t* frame, int32_t width, int32_t height,
                                   const CropRect& region, int32_t thumb_w, int32_t thumb_h) {
  const bool whole = region.width == 0;
  const int32_t rw = whole ? width : region.width, rh = whole ? height : region.height;
  const int32_t x0 = whole ? 0 : region.x, y0 = whole ? 0 : region.y;
  // Cell cx takes the columns x of the region with x·thumb_w / rw = cx, a
  // run from cols[cx] to cols[cx + 1] (counted in the frame); rows alike.
  std::vector<int32_t> cols(size_t(thumb_w) + 1), rows(size_t(thumb_h) + 1);
  for (int32_t c = 0; c <= thumb_w; ++c)
    cols[size_t(c)] = x0 + int32_t((int64_t(c) * rw + thumb_w - 1) / thumb_w);
  for (int32_t r = 0; r <= thumb_h; ++r)
    rows[size_t(r)] = y0 + int32_t((int64_t(r) * rh + thumb_h - 1) / thumb_h);

  std::vector<uint32_t> sums(size_t(thumb_w) * 3);
  std::vector<uint8_t> thumb(size_t(thumb_w) * thumb_h * 3);
  const size_t stride = size_t(width) * 4;
  for (int32_t cy = 0; cy < thumb_h; ++cy) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t y = rows[size_t(cy)]; y < rows[size_t(cy) + 1]; ++y) {
      const uint8_t* line = frame + size_t(height - 1 - y) * stride;  // bottom row first
      for (int32_t cx = 0; cx < thumb_w; ++cx) {
        uint32_t b = 0, g = 0, r = 0;
        for (int32_t x = cols[size_t(cx)]; x < cols[size_t(cx) + 1]; ++x) {
          const uint8_t* p = line + size_t(x) * 4;
          b += p[0];
          g += p[1];
          r += p[2];
        }
        uint32_t* s = &sums[size_t(cx) * 3];
        s[0] += r;
        s[1] += g;
        s[2] += b;
      }
    }
    const uint32_t cell_rows = uint32_t(rows[size_t(cy) + 1] - rows[size_t(cy)]);
    for (int32_t cx = 0; cx < thumb_w; ++cx) {
      const uint32_t n = cell_rows * uint32_t(cols[size_t(cx) + 1] - cols[size_t(cx)]);
      uint8_t* out = &thumb[(size_t(cy) * thumb_w + cx) * 3];
      for (int c = 0; c < 3; ++c)
        out[c] = n == 0 ? 0 : uint8_t((sums[size_t(cx) * 3 + c] + n / 2) / n);
    }
  }
  return thumb;
}

LoopSearch SeamlessSearchFor(const ChoicesSource& source, const ExportChoices& choices,
                             int32_t movie_end_ms, int32_t min_ms, int32_t max_ms) {
  const FrameSchedule schedule = ScheduleFor(choices);
  LoopSearch s;
  s.start_ms = choices.start_ms;
  s.end_ms = movie_end_ms;
  s.min_ms = min_ms;
  s.max_ms = max_ms;
  s.step_ms = schedule.step_ms;
  s.speed = schedule.speed;
  s.reverse = choices.direction == Direction::Reverse;
  s.fixed_start = true;
  s.count = 1;
  // The crop is in the picture's display pixels; the frames may be narrower
  // or wider (pixels that are not square). Its cells are widened to whole
  // frame pixels: a thumbnail does not need the exact edge.
  const CropRect& crop = choices.crop;
  const OutputSize picture = PictureSizeOf(source);
  if (crop.width > 0 && crop.height > 0 && picture.width > 0 && picture.height > 0 &&
      source.width > 0 && source.height > 0) {
    auto span = [](int64_t from, int64_t size, int64_t frame, int64_t shown, int32_t* at,
                   int32_t* length) {
      const int64_t a = std::clamp<int64_t>(from * frame / shown, 0, frame - 1);
      const int64_t b =
          std::clamp<int64_t>(((from + size) * frame + shown - 1) / shown, a + 1, frame);
      *at = int32_t(a);
      *length = int32_t(b - a);
    };
    span(crop.x, crop.width, source.width, picture.width, &s.region.x, &s.region.width);
    span(crop.y, crop.height, source.height, picture.height, &s.region.y, &s.region.height);
  }
  return s;
}

LoopResult FindLoops(const FrameSource& frames, int32_t width, int32_t height,
                     const LoopSearch& search, const ProgressVars& progress) {
  FinishedGuard guard{progress.finished};
  LoopResult result;
  if (std::string why = SearchProblem(search, width, height); !why.empty())
    return FailedWith(std::move(result), why);
  const CropRect& region = search.region;
  const bool whole = region.width == 0;

  progress.step->store(kLoopSearchStep);
  progress.percent->store(0);
  try {
    const int64_t min_steps = MinSteps(search), max_steps = MaxSteps(search);
    const int64_t last = LastIndexRead(search);
    const int64_t total = last + 1;
    int32_t tw = 0, th = 0;
    LoopThumbSize(whole ? width : region.width, whole ? height : region.height, &tw, &th);
    const size_t thumb_bytes = size_t(tw) * size_t(th) * 3;
    // Played backwards, the frame after the range's first is the one a step
    // before it: grid index k is judged by the frame of index k − 1.
    const int64_t shift = search.reverse ? 1 : 0;

    // A length from one start to another runs ⌊d·per / 1000⌋ or one more
    // ms for d steps, so a loop of min_ms to max_ms spans min_steps − 1 to
    // max_steps + 1 of them.
    const int64_t widest = search.fixed_start ? max_steps : max_steps + 1;
    const int64_t narrowest = std::max<int64_t>(1, min_steps - 1);
    // The thumbnails a candidate ending at the frame being read may start
    // at (only the first with a fixed start).
    const int64_t held = search.fixed_start ? 1 : std::min(widest, last) + 1;
    std::vector<uint8_t> thumbs(size_t(held) * thumb_bytes);
    auto thumb_of = [&](int64_t index) { return &thumbs[size_t(index % held) * thumb_bytes]; };

    std::vector<uint8_t> frame(size_t(width) * size_t(height) * 4);
    const DifferenceForm difference = LoopFormsTable::Chosen().difference;
    Rows rows;
    std::vector<Pair> best;
    best.reserve(size_t(search.count) + 1);

    for (int64_t j = 0; j <= last; ++j) {
      if (progress.want_kill->load()) {
        result.status = ExportStatus::Cancelled;
        return result;
      }
      std::fill(frame.begin(), frame.end(), uint8_t(0));
      frames(int32_t(GridTime(search, j - shift)), frame.data());
      ++result.frames_read;
      const std::vector<uint8_t> thumb = LoopThumbnail(frame.data(), width, height, region, tw, th);

      // The candidates that end here: the starts whose length to j lies in
      // [min_ms, max_ms], one run of them since the grid's times ascend.
      Row& row = rows.Slot(j);
      row.end = j;
      row.sad.clear();
      const int64_t lo = search.fixed_start ? 0 : std::max<int64_t>(0, j - widest);
      const int64_t hi = search.fixed_start ? std::min<int64_t>(0, j - 1) : j - narrowest;
      const int64_t end_time = GridTime(search, j);
      for (int64_t i = lo; i <= hi; ++i) {
        const int64_t length = end_time - GridTime(search, i);
        if (length < search.min_ms || length > search.max_ms) continue;
        if (row.sad.empty()) row.first_start = i;
        row.sad.push_back(uint32_t(difference(thumb_of(i), thumb.data(), thumb_bytes)));
      }
      if (!search.fixed_start || j == 0) std::memcpy(thumb_of(j), thumb.data(), thumb_bytes);
      // Every row that can hold a candidate near those of row j − 2 is known.
      JudgeRow(rows, j - kLoopNearSteps, &best, search.count);
      progress.percent->store(float(j + 1) / float(total));
    }
    FinishRanking(rows, last, search, thumb_bytes, &best, &result);
  } catch (const std::bad_alloc&) {
    return FailedWith(std::move(result), ExportErrorText(ExportError::NoMemory));
  }
  return result;
}

namespace {

// Readers of a search at most, and one for this many threads, as the
// samples of a size prediction have them: a reader's decoder has threads of
// its own.
constexpr int kLoopMaxReaders = 4;
constexpr int kLoopThreadsPerReader = 4;

// The frames of a fixed-start search read on several readers: index 0 and
// the candidate ends [first, last], the ends in stretches, each stretch
// read forward by one reader into `thumbs` (slot j − first).
class SplitRead {
 public:
  enum State { kOpening, kTaken, kLeft };

  SplitRead(const ChoicesSource& source, const LoopSearch& search, const ProgressVars& progress,
            int64_t first, int64_t last, int32_t tw, int32_t th)
      : source_(source),
        search_(search),
        progress_(progress),
        first_(first),
        last_(last),
        tw_(tw),
        th_(th),
        thumb_bytes_(size_t(tw) * size_t(th) * 3),
        total_(1 + last - first + 1) {}

  // Stretches of about as many ends for `readers`, each after a keyframe of
  // its own where they are known.
  void Split(int readers) {
    const std::vector<int64_t>& keys = source_.keyframes_ms;
    auto key_of = [&](int64_t j) {  // the keyframe a reader decodes grid index j from
      if (keys.empty()) return j;
      return int64_t(std::upper_bound(keys.begin(), keys.end(), TimeOf(j)) - keys.begin());
    };
    const int64_t ends = last_ - first_ + 1;
    const int64_t per = (ends + readers - 1) / readers;
    int64_t begin = first_;
    for (int64_t j = first_ + 1; j <= last_; ++j) {
      if (int(stretches_.size()) + 1 == readers) break;
      if (j - begin < per || key_of(j) == key_of(j - 1)) continue;
      stretches_.push_back({begin, j});
      begin = j;
    }
    stretches_.push_back({begin, last_ + 1});
  }

  // Reads them all; false when cancelled or failed (why()).
  bool Run() {
    start_thumb_.resize(thumb_bytes_);
    thumbs_.resize(size_t(last_ - first_ + 1) * thumb_bytes_);
    state_.assign(stretches_.size(), kOpening);
    std::vector<std::thread> threads;
    for (size_t r = 1; r < stretches_.size(); ++r) {
      try {
        threads.emplace_back([this, r] { Own(r); });
      } catch (...) {
        // No thread: the first reader takes the stretches left.
        std::lock_guard<std::mutex> lock(m_);
        for (size_t b = r; b < stretches_.size(); ++b) state_[b] = kLeft;
        changed_.notify_all();
        break;
      }
    }
    Guarded([this] {
      std::vector<uint8_t> frame;
      if (!Read(source_.frames, 0, start_thumb_.data(), &frame)) return;
      if (!ReadStretch(source_.frames, 0)) return;
      for (size_t b = 1; b < stretches_.size(); ++b) {
        {
          std::unique_lock<std::mutex> lock(m_);
          changed_.wait(lock, [&] { return state_[b] != kOpening; });
          if (state_[b] != kLeft) continue;
        }
        if (!ReadStretch(source_.frames, b)) return;
      }
    });
    for (std::thread& t : threads) t.join();
    return !stop_ && !cancelled_;
  }

  const uint8_t* StartThumb() const { return start_thumb_.data(); }
  const uint8_t* ThumbOf(int64_t j) const { return &thumbs_[size_t(j - first_) * thumb_bytes_]; }
  bool Failed() const { return failed_; }
  const std::string& Why() const { return why_; }
  int64_t FramesRead() const { return done_; }

 private:
  int64_t TimeOf(int64_t j) const {
    // Played backwards, index j is judged by the frame a step before it.
    return GridTime(search_, search_.reverse ? j - 1 : j);
  }

  // The work of reader r ≥ 1: its own reader, or its stretch left to the first.
  void Own(size_t r) {
    FrameSource own;
    try {
      own = source_.open_reader ? source_.open_reader() : FrameSource();
    } catch (...) {
      own = FrameSource();
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      state_[r] = own ? kTaken : kLeft;
      changed_.notify_all();
    }
    if (own) Guarded([&] { ReadStretch(own, r); });
  }

  template <typename Work>
  void Guarded(Work work) {
    std::string why;
    try {
      work();
      return;
    } catch (const std::bad_alloc&) {
      why = ExportErrorText(ExportError::NoMemory);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "the movie could not be read";
    }
    std::lock_guard<std::mutex> lock(m_);
    if (!failed_) why_ = why;
    failed_ = stop_ = true;
  }

  bool ReadStretch(const FrameSource& frames, size_t b) {
    std::vector<uint8_t> frame;
    for (int64_t j = stretches_[b].first; j < stretches_[b].second; ++j)
      if (!Read(frames, j, thumbs_.data() + size_t(j - first_) * thumb_bytes_, &frame))
        return false;
    return true;
  }

  // Grid index j into `thumb`; false when the search stops.
  bool Read(const FrameSource& frames, int64_t j, uint8_t* thumb, std::vector<uint8_t>* frame) {
    if (progress_.want_kill->load()) cancelled_ = true;
    if (cancelled_.load() || stop_.load()) return false;
    const int32_t w = source_.width, h = source_.height;
    frame->assign(size_t(w) * size_t(h) * 4, uint8_t(0));
    frames(int32_t(TimeOf(j)), frame->data());
    const std::vector<uint8_t> t = LoopThumbnail(frame->data(), w, h, search_.region, tw_, th_);
    std::memcpy(thumb, t.data(), thumb_bytes_);
    std::lock_guard<std::mutex> lock(m_);
    ++done_;
    // Under the lock, so that the bar only moves on.
    progress_.percent->store(float(done_) / float(total_));
    return true;
  }

  const ChoicesSource& source_;
  const LoopSearch& search_;
  const ProgressVars& progress_;
  const int64_t first_, last_;
  const int32_t tw_, th_;
  const size_t thumb_bytes_;
  const int64_t total_;
  std::vector<std::pair<int64_t, int64_t>> stretches_;  // [from, to) of grid indices
  std::vector<uint8_t> start_thumb_, thumbs_;
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<State> state_;
  std::atomic<bool> stop_{false}, cancelled_{false};
  bool failed_ = false;
  std::string why_;
  int64_t done_ = 0;
};

}  // namespace

LoopResult FindLoops(const ChoicesSource& source, const LoopSearch& search,
                     const ProgressVars& progress, int threads) {
  const int n = threads <= 0 ? DefaultThreadCount() : threads;
  if (n == 1 || !search.fixed_start)
    return FindLoops(source.frames, source.width, source.height, search, progress);
  FinishedGuard guard{progress.finished};
  LoopResult result;
  const int32_t width = source.width, height = source.height;
  if (std::string why = SearchProblem(search, width, height); !why.empty())
    return FailedWith(std::move(result), why);
  const CropRect& region = search.region;
  const bool whole = region.width == 0;

  progress.step->store(kLoopSearchStep);
  progress.percent->store(0);
  try {
    const int64_t last = LastIndexRead(search);
    // The candidate ends: those whose length from the start lies in
    // [min_ms, max_ms], one run of them since the grid's times ascend.
    auto candidate = [&](int64_t j) {
      const int64_t length = GridTime(search, j) - GridTime(search, 0);
      return j >= 1 && length >= search.min_ms && length <= search.max_ms;
    };
    int64_t first = 1;
    while (first <= last && !candidate(first)) ++first;
    if (first > last)
      return FailedWith(std::move(result), LoopProblemText(LoopProblem::RangeTooShort, search));
    int32_t tw = 0, th = 0;
    LoopThumbSize(whole ? width : region.width, whole ? height : region.height, &tw, &th);
    const size_t thumb_bytes = size_t(tw) * size_t(th) * 3;

    SplitRead read(source, search, progress, first, last, tw, th);
    const int readers =
        source.open_reader ? std::clamp(n / kLoopThreadsPerReader, 1, kLoopMaxReaders) : 1;
    read.Split(readers);
    const bool complete = read.Run();
    result.frames_read = read.FramesRead();
    if (read.Failed()) return FailedWith(std::move(result), read.Why());
    if (!complete) {
      result.status = ExportStatus::Cancelled;
      return result;
    }

    // The rows as the one-reader search fills them, judged alike.
    const DifferenceForm difference = LoopFormsTable::Chosen().difference;
    Rows rows;
    std::vector<Pair> best;
    best.reserve(size_t(search.count) + 1);
    for (int64_t j = 0; j <= last; ++j) {
      Row& row = rows.Slot(j);
      row.end = j;
      row.sad.clear();
      if (j >= first && candidate(j)) {
        row.first_start = 0;
        row.sad.push_back(uint32_t(difference(read.StartThumb(), read.ThumbOf(j), thumb_bytes)));
      }
      JudgeRow(rows, j - kLoopNearSteps, &best, search.count);
    }
    FinishRanking(rows, last, search, thumb_bytes, &best, &result);
  } catch (const std::bad_alloc&) {
    return FailedWith(std::move(result), ExportErrorText(ExportError::NoMemory));
  }
  return result;
}

}  // namespace flickerloom
