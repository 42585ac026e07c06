#include "video/CompositionTimes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

namespace framewell {
namespace {

// A table larger than this is taken for damage: 8 bytes a frame is 32
// million frames, over two weeks at 25 frames a second.
constexpr uint64_t kMaxTableBytes = uint64_t(256) << 20;

// A box nests no deeper than moov/trak/mdia/minf/stbl.
struct Box {
  uint64_t payload = 0, end = 0;  // where its contents start and it ends
  char name[5] = {};
};

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      const off_t end = lseek(fd_, 0, SEEK_END);
      size_ = end > 0 ? uint64_t(end) : 0;
    }
  }
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  int64_t read() const { return read_; }

  bool Read(uint64_t at, void* into, size_t n) {
    if (at > size_ || n > size_ - at) return false;
    auto* p = static_cast<uint8_t*>(into);
    while (n > 0) {
      const ssize_t r = pread(fd_, p, n, off_t(at));
      if (r <= 0) return false;
      read_ += r;
      p += r;
      at += uint64_t(r);
      n -= size_t(r);
    }
    return true;
  }

  // The box starting at `at` inside a parent ending at `end`.
  bool BoxAt(uint64_t at, uint64_t end, Box* box) {
    uint8_t h[16];
    if (at >= end || end - at < 8 || !Read(at, h, 8)) return false;
    uint64_t size = Be32(h);
    uint64_t header = 8;
    if (size == 1) {
      if (end - at < 16 || !Read(at + 8, h + 8, 8)) return false;
      size = uint64_t(Be32(h + 8)) << 32 | Be32(h + 12);
      header = 16;
    } else if (size == 0) {
      size = end - at;  // to the end of its parent
    }
    if (size < header || size > end - at) return false;
    box->payload = at + header;
    box->end = at + size;
    std::memcpy(box->name, h + 4, 4);
    return true;
  }

  // The first child named `name` of the contents [from, end).
  bool Child(uint64_t from, uint64_t end, const char* name, Box* box) {
    for (uint64_t at = from; BoxAt(at, end, box); at = box->end)
      if (std::memcmp(box->name, name, 4) == 0) return true;
    return false;
  }

  static uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t read_ = 0;
};

// The contents of a table box after its version and flags: an entry count
// and `entrySize` bytes an entry (no more entries than the box holds).
bool ReadTable(File& f, const Box& box, size_t entrySize, std::vector<uint8_t>* entries,
               uint32_t* count, uint32_t* stated = nullptr) {
  uint8_t h[8];
  if (box.end - box.payload < 8 || !f.Read(box.payload, h, 8)) return false;
  const uint64_t room = (box.end - box.payload - 8) / entrySize;
  const uint64_t n = std::min<uint64_t>(File::Be32(h + 4), room);
  if (stated) *stated = File::Be32(h + 4);
  if (n * entrySize > kMaxTableBytes) return false;
  entries->resize(size_t(n * entrySize));
  *count = uint32_t(n);
  return n == 0 || f.Read(box.payload + 8, entries->data(), entries->size());
}

// The sample tables of the track whose header gives `trackId`.
bool FindSampleTables(File& f, int64_t trackId, Box* stbl) {
  Box moov;
  if (!f.Child(0, f.size(), "moov", &moov)) return false;
  Box trak;
  for (uint64_t at = moov.payload; f.BoxAt(at, moov.end, &trak); at = trak.end) {
    if (std::memcmp(trak.name, "trak", 4) != 0) continue;
    Box tkhd, mdia, minf;
    uint8_t h[24];
    if (!f.Child(trak.payload, trak.end, "tkhd", &tkhd) || tkhd.end - tkhd.payload < 24 ||
        !f.Read(tkhd.payload, h, 24))
      continue;
    // Version 1 has 64-bit creation and modification times before the id.
    const uint32_t id = File::Be32(h[0] == 1 ? h + 20 : h + 12);
    if (int64_t(id) != trackId) continue;
    return f.Child(trak.payload, trak.end, "mdia", &mdia) &&
           f.Child(mdia.payload, mdia.end, "minf", &minf) &&
           f.Child(minf.payload, minf.end, "stbl", stbl);
  }
  return false;
}

}  // namespace

bool ReadCompositionTable(const std::string& path, int64_t trackId, uint64_t maxFrames,
                          CompositionTable* table, int64_t* bytesRead) {
  File f(path);
  Box stbl, stts, ctts;
  std::vector<uint8_t> decoding, composition;
  uint32_t decodingCount = 0, compositionCount = 0, stated = 0;
  const bool read = f.ok() && FindSampleTables(f, trackId, &stbl) &&
                    f.Child(stbl.payload, stbl.end, "ctts", &ctts) &&
                    f.Child(stbl.payload, stbl.end, "stts", &stts) &&
                    ReadTable(f, stts, 8, &decoding, &decodingCount) &&
                    ReadTable(f, ctts, 8, &composition, &compositionCount, &stated);
  if (bytesRead) *bytesRead = f.read();
  if (!read) return false;
  uint64_t frames = 0;
  for (uint32_t i = 0; i < decodingCount; ++i) frames += File::Be32(&decoding[8 * size_t(i)]);
  *table = CompositionTable();
  if (frames > maxFrames || frames * sizeof(int32_t) > kMaxTableBytes) return false;
  table->offset.reserve(size_t(frames));
  for (uint32_t i = 0; i < compositionCount; ++i) {
    const int32_t count = int32_t(File::Be32(&composition[8 * size_t(i)]));
    const int32_t offset = int32_t(File::Be32(&composition[8 * size_t(i) + 4]));
    if (count <= 0) continue;
    table->counted += uint64_t(count);
    if (!table->offset.empty() && offset != table->offset.front()) table->reorders = true;
    // FFmpeg drops the whole table for an offset this far out, except in
    // the last two entries; it moves the decoding times back by the most
    // negative offset, again except in those.
    const bool last2 = uint64_t(i) + 2 >= stated;
    if (!last2 && (offset > (1 << 28) || offset < -(1 << 28))) return false;
    if (!last2 && offset < 0)
      table->dtsShift = std::max<int64_t>(table->dtsShift, -int64_t(offset));
    const uint64_t take = std::min<uint64_t>(uint64_t(count), frames - table->offset.size());
    table->offset.insert(table->offset.end(), size_t(take), offset);
  }
  table->listed = table->offset.size();
  table->offset.resize(size_t(frames), 0);
  return table->listed > 0;
}

std::vector<TimeSpan> ContradictedSpans(const std::vector<int64_t>& present,
                                        const std::vector<uint8_t>& key, int64_t frameDur) {
  const size_t n = present.size();
  if (n == 0 || key.size() != n) return {};
  // The groups, each from a keyframe on. Without a keyframe marked after
  // the first frame (no keyframe table, or every frame a keyframe), nothing
  // says which frames belong together: the whole track is one group.
  std::vector<size_t> starts{0};
  const bool allKeys = std::all_of(key.begin(), key.end(), [](uint8_t k) { return k != 0; });
  if (!allKeys)
    for (size_t i = 1; i < n; ++i)
      if (key[i]) starts.push_back(i);
  const size_t groups = starts.size();
  std::vector<size_t> groupOf(n);
  std::vector<int64_t> lo(groups, INT64_MAX), hi(groups, INT64_MIN);
  for (size_t g = 0; g < groups; ++g) {
    const size_t end = g + 1 < groups ? starts[g + 1] : n;
    for (size_t i = starts[g]; i < end; ++i) {
      groupOf[i] = g;
      lo[g] = std::min(lo[g], present[i]);
      hi[g] = std::max(hi[g], present[i]);
    }
  }
  std::vector<uint8_t> doubt(groups, 0);
  // Two frames at one time: both groups.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return present[a] != present[b] ? present[a] < present[b] : a < b;
  });
  for (size_t k = 1; k < n; ++k)
    if (present[order[k]] == present[order[k - 1]])
      doubt[groupOf[order[k]]] = doubt[groupOf[order[k - 1]]] = 1;
  // A group shown not wholly after the one before.
  for (size_t g = 1; g < groups; ++g)
    if (lo[g] <= hi[g - 1]) doubt[g] = doubt[g - 1] = 1;

  std::vector<TimeSpan> spans;
  for (size_t g = 0; g < groups; ++g) {
    if (!doubt[g]) continue;
    TimeSpan s{lo[g], hi[g] < INT64_MAX ? hi[g] + 1 : INT64_MAX};
    // Also from the group's earliest time, however far back: its frame
    // there comes out after the group before, in the slot of that group's
    // last frame, or first after a seek to its keyframe, for a time it does
    // not show.
    if (g > 0 && hi[g - 1] < INT64_MAX - frameDur) s.from = std::min(s.from, hi[g - 1] + frameDur);
    s.to = g + 1 < groups ? std::max(s.to, lo[g + 1]) : INT64_MAX;
    if (!spans.empty() && s.from <= spans.back().to) {
      spans.back().from = std::min(spans.back().from, s.from);
      spans.back().to = std::max(spans.back().to, s.to);
    } else {
      spans.push_back(s);
    }
  }
  // Spans that reach back over earlier ones (a group's frame far before
  // its place) join them.
  std::sort(spans.begin(), spans.end(),
            [](const TimeSpan& a, const TimeSpan& b) { return a.from < b.from; });
  std::vector<TimeSpan> joined;
  for (const TimeSpan& s : spans) {
    if (!joined.empty() && s.from <= joined.back().to)
      joined.back().to = std::max(joined.back().to, s.to);
    else
      joined.push_back(s);
  }
  return joined;
}

}  // namespace framewell
