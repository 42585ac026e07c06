// Cut and damaged movies: whatever a capture gives on such a file, it gives
// again. Two captures for the same time give the same status and the same
// bytes, whatever was captured between them, also after requests at the
// reported end, past it and in the middle.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "tests/support/Files.h"
#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

// A capture request: a time in milliseconds or a frame number.
struct Request {
  bool byFrame;
  int64_t at;
};

Request Ms(int64_t ms) { return {false, ms}; }
Request Frame(int64_t n) { return {true, n}; }

std::string Describe(const Request& r) {
  return (r.byFrame ? "frame " : "") + std::to_string(r.at) + (r.byFrame ? "" : " ms");
}

// What one capture gave: its status and every byte of the frame.
struct Shot {
  int32_t status = 0;
  Bytes bytes;
};

testing::AssertionResult Same(const Shot& first, const Shot& again) {
  if (first.status != again.status)
    return testing::AssertionFailure()
           << "status " << std::hex << first.status << " then " << again.status;
  auto diff = std::mismatch(first.bytes.begin(), first.bytes.end(), again.bytes.begin());
  if (diff.first != first.bytes.end())
    return testing::AssertionFailure()
           << "other bytes (first at " << (diff.first - first.bytes.begin()) << ")";
  return testing::AssertionSuccess();
}

// The video "A", opened afresh from `path`.
class Video {
 public:
  explicit Video(const std::string& path) {
    ShutDown();
    status_ = CreateVideoU(u"A", fwtest::U16(path).c_str(), 0);
    if (status_ == 0) bytes_ = size_t(GetWidth(u"A")) * size_t(GetHeight(u"A")) * 4;
  }
  ~Video() { ShutDown(); }
  int32_t status() const { return status_; }

  Shot Take(const Request& r) const {
    Shot s;
    s.bytes.assign(bytes_, 0xA5);
    s.status = r.byFrame ? GetFrame(u"A", r.at, s.bytes.data())
                         : GetFrameByMSTime(u"A", r.at, s.bytes.data());
    return s;
  }
  int Number(const Shot& s) const {
    return fixtures::ReadFrameNumber(s.bytes.data(), GetWidth(u"A"), GetHeight(u"A"), true);
  }

 private:
  int32_t status_ = framewell::kFail;
  size_t bytes_ = 0;
};

std::string Damaged(const std::string& name, const Bytes& bytes) {
  std::string path = fwtest::ScratchDir() + "/" + name;
  EXPECT_TRUE(testsupport::WriteFile(path, bytes)) << path;
  return path;
}

// --- The damaged files the faults were first seen on ---------------------

// A 2 s program stream cut at 26000 bytes. A request past its end ran the
// decoder into a concealed picture without a time; taken for the first
// frame, it stood in for every earlier time from then on.
TEST(DamagedMovie, CutProgramStreamKeepsItsFramesAfterARequestPastTheEnd) {
  std::string why, src = fwtest::Path("small.mpg", &why);
  if (src.empty()) GTEST_SKIP() << why;
  Bytes bytes = ReadFile(src);
  ASSERT_GT(bytes.size(), 26000u);
  bytes.resize(26000);
  Video v(Damaged("cut26000_small.mpg", bytes));
  ASSERT_EQ(v.status(), 0);
  Shot at0 = v.Take(Ms(0)), at300 = v.Take(Ms(300));
  ASSERT_EQ(at0.status, 0);
  ASSERT_EQ(at300.status, 0);
  EXPECT_EQ(v.Number(at0), 0);
  EXPECT_EQ(v.Number(at300), 7);
  v.Take(Ms(2500));
  EXPECT_TRUE(Same(at300, v.Take(Ms(300))));
  EXPECT_TRUE(Same(at0, v.Take(Ms(0))));
  EXPECT_EQ(v.Number(v.Take(Ms(600))), 15);
}

// A 6 s program stream cut at 141000 bytes: after a capture at the reported
// duration (the slider's end), every 100 ms of 0-4900 still shows its own
// frame, as an export of that range would take them.
TEST(DamagedMovie, CutProgramStreamExportsItsRangeAfterACaptureAtTheEnd) {
  std::string why, src = fwtest::Path("long.mpg", &why);
  if (src.empty()) GTEST_SKIP() << why;
  Bytes bytes = ReadFile(src);
  ASSERT_GT(bytes.size(), 141000u);
  bytes.resize(141000);
  Video v(Damaged("cut141000_long.mpg", bytes));
  ASSERT_EQ(v.status(), 0);
  ASSERT_GT(GetDurationMS(u"A"), 4900);
  v.Take(Ms(GetDurationMS(u"A")));
  for (int64_t ms = 0; ms < 5000; ms += 100) {
    Shot s = v.Take(Ms(ms));
    ASSERT_EQ(s.status, 0) << ms;
    EXPECT_EQ(v.Number(s), int(ms / 40)) << ms;
  }
}

// An H.264 QuickTime movie whose composition-offset box lost its name: its
// frames are decoded in another order than shown, and nothing says when each
// is shown. Opened, it gave each frame at another's time (the frame of 40 ms
// at 0, 20 and 80 ms); it is refused instead.
TEST(DamagedMovie, QuickTimeWithoutCompositionOffsetsIsRefused) {
  std::string why, src = fwtest::Path("small264.mov", &why);
  if (src.empty()) GTEST_SKIP() << why;
  Bytes bytes = ReadFile(src);
  const char kName[] = "ctts";
  auto box = std::search(bytes.begin(), bytes.end(), kName, kName + 4);
  ASSERT_NE(box, bytes.end()) << "no composition offsets in this movie";
  {
    Video whole(src);
    ASSERT_EQ(whole.status(), 0);
  }
  for (int i = 0; i < 4; ++i) box[i] ^= 0xFF;
  Video v(Damaged("noctts_small264.mov", bytes));
  EXPECT_EQ(v.status(), framewell::kFail);
}

// --- Families of damage over every container -----------------------------

enum class Damage {
  Cut,     // the file cut short at several points
  Header,  // 4 bytes flipped, word by word, in what describes the movie
};

struct DamageCase {
  const char* movie;
  Damage damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.movie << (c.damage == Damage::Cut ? " cut" : " header");
}

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

size_t Find(const Bytes& b, const std::string& what) {
  const Bytes w(what.begin(), what.end());
  auto it = std::search(b.begin(), b.end(), w.begin(), w.end());
  return it == b.end() ? b.size() : size_t(it - b.begin());
}

// MP4 and QuickTime: the words of the index box that describe the movie and
// its track: every box's size and name, the movie, track and media headers,
// the edit list, the keyframe, chunk and composition-offset tables, and the
// other tables' versions and entry counts. Left out: the codec's own
// configuration and the entries that give each frame its duration, size and
// place (damage there leaves no timeline to seek by).
struct Words {
  std::vector<size_t> structure;  // box sizes and names: every one is damaged
  std::vector<size_t> content;    // the rest: 48 of them, spread evenly
};

void MoovWords(const Bytes& b, size_t from, size_t to, Words* words) {
  static const char* const kTables[] = {"stsd", "stts", "stsz", "stco"};
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf"};
  while (from + 8 <= to) {
    const size_t size = Be32(b, from);
    if (size < 8 || from + size > to) return;
    const std::string name(b.begin() + long(from + 4), b.begin() + long(from + 8));
    words->structure.push_back(from);
    words->structure.push_back(from + 4);
    const bool container =
        std::find(std::begin(kContainers), std::end(kContainers), name) != std::end(kContainers);
    const bool table = std::find(std::begin(kTables), std::end(kTables), name) != std::end(kTables);
    if (container) {
      MoovWords(b, from + 8, from + size, words);
    } else {
      const size_t end = table ? std::min(from + size, from + 16) : from + size;
      for (size_t w = from + 8; w + 4 <= end; w += 4) words->content.push_back(w);
    }
    from += size;
  }
}

// Where each word to damage starts. The header before the first frame (AVI:
// the stream headers before their padding; Matroska: everything before the
// codec's configuration; MPEG program stream: the pack, system and packet
// headers before the video's own sequence header); for MP4 and QuickTime,
// see MoovWords.
Words HeaderWords(const Bytes& b, const std::string& key) {
  Words words;
  const std::string ext = key.substr(key.rfind('.'));
  if (ext == ".mov" || ext == ".mp4") {
    size_t moov = Find(b, "moov");
    if (moov >= 4 && moov < b.size()) MoovWords(b, moov - 4, b.size(), &words);
  } else {
    size_t end = ext == ".avi"   ? Find(b, "JUNK")
                 : ext == ".mkv" ? Find(b, "\x63\xA2")
                                 : Find(b, std::string("\0\0\1\xB3", 4));
    for (size_t w = 0; w + 4 <= end; w += 4) words.content.push_back(w);
  }
  return words;
}

class DamagedMovies : public testing::TestWithParam<DamageCase> {
 protected:
  // Whatever a damaged index lists: times from the start on, ascending, each
  // once, and no more of them than the count says.
  static void ExpectKeyframesInOrder(const std::string& label) {
    const int64_t count = GetKeyFrameTimesMS(u"A", nullptr, 0);
    ASSERT_GE(count, 0) << label;
    std::vector<int64_t> ms(size_t(count) + 1, -7);
    ASSERT_EQ(GetKeyFrameTimesMS(u"A", ms.data(), count + 1), count) << label;
    EXPECT_EQ(ms.back(), -7) << label;
    ms.pop_back();
    if (!ms.empty()) {
      EXPECT_GE(ms.front(), 0) << label;
    }
    EXPECT_TRUE(std::adjacent_find(ms.begin(), ms.end(), std::greater_equal<int64_t>()) == ms.end())
        << label;
  }

  // The rule on one damaged file. A file that no longer opens has nothing to
  // capture (the bad-input suite checks how it fails). With `intactStart`
  // the file must open and its first 300 ms show their own frames.
  void ExpectCapturesRepeat(const std::string& path, const std::string& label, bool intactStart) {
    Video v(path);
    if (intactStart) {
      ASSERT_EQ(v.status(), 0) << label;
    }
    if (v.status() != 0) return;
    const int64_t end = GetDurationMS(u"A");
    const Request early[] = {Ms(0), Ms(20), Ms(300), Frame(0), Frame(5)};
    const int shows[] = {0, 0, 7, 0, 5};
    const Request late[] = {Ms(end), Ms(end + 5000), Ms(end / 2), Frame(CountFrames(u"A")),
                            Frame(INT64_MAX)};
    std::vector<Shot> first;
    for (size_t i = 0; i < std::size(early); ++i) {
      first.push_back(v.Take(early[i]));
      if (intactStart) {
        EXPECT_EQ(first[i].status, 0) << label << " at " << Describe(early[i]);
        EXPECT_EQ(v.Number(first[i]), shows[i]) << label << " at " << Describe(early[i]);
      }
    }
    ExpectKeyframesInOrder(label);  // and the captures after it still repeat
    for (const Request& l : late) {
      v.Take(l);
      for (size_t i = std::size(early); i-- > 0;) {
        ASSERT_TRUE(Same(first[i], v.Take(early[i])))
            << label << ": " << Describe(early[i]) << " after " << Describe(l);
      }
    }
  }
};

TEST_P(DamagedMovies, CapturesOfTheStartRepeatAfterLateRequests) {
  const DamageCase& c = GetParam();
  std::string why, src = fwtest::Path(c.movie, &why);
  if (src.empty()) GTEST_SKIP() << why;
  const Bytes movie = ReadFile(src);
  const std::string tag = std::string(c.damage == Damage::Cut ? "cut" : "flip") + "_" + c.movie;
  if (c.damage == Damage::Cut) {
    // From just under half: the first 300 ms are whole in every one.
    for (int percent : {45, 52, 60, 67, 75, 82, 90, 97}) {
      Bytes bytes(movie.begin(), movie.begin() + long(movie.size() * size_t(percent) / 100));
      ExpectCapturesRepeat(Damaged(tag, bytes),
                           std::string(c.movie) + " cut at " + std::to_string(percent) + " %",
                           true);
      if (HasFatalFailure()) return;
    }
    return;
  }
  const Words words = HeaderWords(movie, c.movie);
  ASSERT_GE(words.content.size(), 8u) << "no header found";
  std::vector<size_t> flips = words.structure;
  const size_t step = (words.content.size() + 47) / 48;
  for (size_t i = 0; i < words.content.size(); i += step) flips.push_back(words.content[i]);
  for (size_t at : flips) {
    Bytes bytes = movie;
    for (size_t k = 0; k < 4; ++k) bytes[at + k] ^= 0xFF;
    ExpectCapturesRepeat(Damaged(tag, bytes),
                         std::string(c.movie) + " flipped at " + std::to_string(at), false);
    if (HasFatalFailure()) return;
  }
}

// Every container the movie tool makes. MP4 and QuickTime keep their index
// after the frames, so a cut one no longer opens: those are cut with the
// index first. The 20 s AVI is long enough that a cut loses a stretch of
// keyframes and the whole index.
INSTANTIATE_TEST_SUITE_P(
    Containers, DamagedMovies,
    testing::Values(DamageCase{"small.avi", Damage::Cut}, DamageCase{"small.avi", Damage::Header},
                    DamageCase{"long.avi", Damage::Cut}, DamageCase{"front.mov", Damage::Cut},
                    DamageCase{"small.mov", Damage::Header},
                    DamageCase{"small264.mov", Damage::Header},
                    DamageCase{"small.mpg", Damage::Cut}, DamageCase{"small.mpg", Damage::Header},
                    DamageCase{"front.mp4", Damage::Cut}, DamageCase{"small.mp4", Damage::Header},
                    DamageCase{"small.mkv", Damage::Cut}, DamageCase{"small.mkv", Damage::Header}),
    [](const testing::TestParamInfo<DamageCase>& i) {
      std::string n = i.param.movie;
      std::replace(n.begin(), n.end(), '.', '_');
      return n + (i.param.damage == Damage::Cut ? "_cut" : "_header");
    });

// --- Damage inside the timeline tables ----------------------------------
//
// One entry of a table that places the frames in time or in the file: MP4
// and QuickTime decoding times (stts: count or duration), sizes (stsz),
// chunk offsets (stco) and composition offsets (ctts); AVI index entries
// (idx1: offset or size) and the size of the frames' list (movi). Whatever
// the damage: a capture never gives a picture of another time as success
// (successive captures at rising times never go back), the frames before the
// damage are as in the undamaged movie (or the movie is refused at open),
// and from the keyframe after the damage on a capture gives the undamaged
// bytes or fails.

enum class Table { Stts, Stsz, Stco, Ctts, Idx1, Movi };
enum class Harm {
  Zero,
  Huge,      // 0x7fff0000: a size or offset beyond any file, a duration of days
  PastFile,  // an offset just past the end of the file
  Max31,     // 0x7fffffff
  // Composition offsets FFmpeg takes as they are (below 2^28), and counts
  // that shift the rest of the table a frame either way:
  Hex2000,  // 0x2000: 16 frames of 512 ticks
  Later,    // the value plus 3 frames
  Earlier,  // the value less 3 frames
  Plus1,    // the value plus one
};
enum class Outcome {
  Refused,  // CreateVideoU refuses the movie
  Same,     // the demuxer reads past the damage: every frame as undamaged
  Holds,    // opens; the rules above hold, frames near the damage may fail
};

struct TableCase {
  const char* movie;
  Table table;
  int entry;  // which entry; AVI idx1 and MP4 stts and ctts: field 1 is the second word
  int field;
  Harm harm;
  Outcome outcome;
};

const char* TableName(Table t) {
  switch (t) {
    case Table::Stts:
      return "stts";
    case Table::Stsz:
      return "stsz";
    case Table::Stco:
      return "stco";
    case Table::Ctts:
      return "ctts";
    case Table::Idx1:
      return "idx1";
    case Table::Movi:
      return "movi";
  }
  return "?";
}

const char* HarmName(Harm h) {
  switch (h) {
    case Harm::Zero:
      return "zero";
    case Harm::Huge:
      return "huge";
    case Harm::PastFile:
      return "pastfile";
    case Harm::Max31:
      return "max31";
    case Harm::Hex2000:
      return "hex2000";
    case Harm::Later:
      return "later";
    case Harm::Earlier:
      return "earlier";
    case Harm::Plus1:
      return "plus1";
  }
  return "?";
}

std::string CaseName(const TableCase& c) {
  std::string n = std::string(c.movie) + "_" + TableName(c.table) + std::to_string(c.entry) + "w" +
                  std::to_string(c.field) + "_" + HarmName(c.harm);
  std::replace(n.begin(), n.end(), '.', '_');
  return n;
}

void PrintTo(const TableCase& c, std::ostream* os) { *os << CaseName(c); }

void PutBe32(Bytes* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}

void PutLe32(Bytes* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + size_t(k)] = uint8_t(v >> (8 * k));
}

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// The first box named `name` in the first track (the video) of an MP4 or
// QuickTime movie: where it starts, or b.size().
size_t FirstTrackBox(const Bytes& b, size_t from, size_t to, const std::string& name) {
  static const char* const kInto[] = {"moov", "trak", "mdia", "minf", "stbl"};
  while (from + 8 <= to) {
    const size_t size = Be32(b, from);
    if (size < 8 || from + size > to) break;
    const std::string n(b.begin() + long(from + 4), b.begin() + long(from + 8));
    if (n == name) return from;
    if (std::find(std::begin(kInto), std::end(kInto), n) != std::end(kInto)) {
      const size_t in = FirstTrackBox(b, from + 8, from + size, name);
      if (in != b.size() || n == "trak") return in;  // the first track only
    }
    from += size;
  }
  return b.size();
}

// Where the damaged word lies and whether it is little-endian (AVI); npos
// when the movie has no such entry.
size_t EntryAt(const Bytes& b, const TableCase& c, bool* little) {
  constexpr size_t npos = std::string::npos;
  *little = c.table == Table::Idx1 || c.table == Table::Movi;
  if (c.table == Table::Movi) {
    const size_t movi = Find(b, "movi");
    return movi >= 4 && movi < b.size() ? movi - 4 : npos;
  }
  if (c.table == Table::Idx1) {
    const size_t idx = Find(b, "idx1");
    if (idx + 8 > b.size() || size_t(c.entry) >= Le32(b, idx + 4) / 16) return npos;
    return idx + 8 + 16 * size_t(c.entry) + 4 + 4 * size_t(c.field);
  }
  const size_t box = FirstTrackBox(b, 0, b.size(), TableName(c.table));
  if (box + 20 > b.size()) return npos;
  const size_t entries = c.table == Table::Stsz ? Be32(b, box + 16) : Be32(b, box + 12);
  if (size_t(c.entry) >= entries) return npos;
  switch (c.table) {
    case Table::Stsz:
      return box + 20 + 4 * size_t(c.entry);
    case Table::Stco:
      return box + 16 + 4 * size_t(c.entry);
    default:
      return box + 16 + 8 * size_t(c.entry) + 4 * size_t(c.field);
  }
}

class TimelineTables : public testing::TestWithParam<TableCase> {};

TEST_P(TimelineTables, NoCaptureGivesAnotherTimesPicture) {
  const TableCase& c = GetParam();
  std::string why, src = fwtest::Path(c.movie, &why);
  if (src.empty()) GTEST_SKIP() << why;
  const fixtures::MovieSpec& spec = fwtest::Movie(c.movie).spec;
  const int frames = spec.frames, gop = spec.gop;
  ASSERT_EQ(spec.fpsNum, 25 * spec.fpsDen) << "frame k is asked for at 40 k + 20 ms";

  // Every frame of the undamaged movie, by time.
  std::vector<Shot> whole;
  {
    Video v(src);
    ASSERT_EQ(v.status(), 0);
    for (int k = 0; k < frames; ++k) {
      whole.push_back(v.Take(Ms(40 * k + 20)));
      ASSERT_EQ(whole.back().status, 0) << k;
      ASSERT_EQ(v.Number(whole.back()), k) << k;
    }
  }

  Bytes bytes = ReadFile(src);
  bool little = false;
  const size_t at = EntryAt(bytes, c, &little);
  ASSERT_NE(at, std::string::npos) << "no such entry in " << c.movie;
  // One frame in the track's time: the first decoding-time entry's duration.
  const size_t stts = FirstTrackBox(bytes, 0, bytes.size(), "stts");
  const uint32_t frame = little || stts + 24 > bytes.size() ? 0u : Be32(bytes, stts + 20);
  const uint32_t old = little ? Le32(bytes, at) : Be32(bytes, at);
  uint32_t value = 0x7fffffffu;
  switch (c.harm) {
    case Harm::Zero:
      value = 0u;
      break;
    case Harm::Huge:
      value = 0x7fff0000u;
      break;
    case Harm::PastFile:
      value = uint32_t(bytes.size() + 4096);
      break;
    case Harm::Max31:
      break;
    case Harm::Hex2000:
      value = 0x2000u;
      break;
    case Harm::Later:
      value = old + 3 * frame;
      break;
    case Harm::Earlier:
      value = old - 3 * frame;
      break;
    case Harm::Plus1:
      value = old + 1;
      break;
  }
  if (little)
    PutLe32(&bytes, at, value);
  else
    PutBe32(&bytes, at, value);
  Video v(Damaged(CaseName(c) + (little ? ".avi" : ".mov"), bytes));
  if (c.outcome == Outcome::Refused) {
    EXPECT_EQ(v.status(), framewell::kFail);
    return;
  }
  ASSERT_EQ(v.status(), 0);
  // A damaged count claims no more frames than the index lists.
  EXPECT_LE(CountFrames(u"A"), frames);

  // Frames before the keyframe whose group holds the damaged entry (less
  // two, for frames decoded after a keyframe and shown before it) are
  // whole; from the keyframe after it (the entry plus one, as an MP4 chunk
  // may hold two frames) every frame is whole or fails. The timing tables
  // span the whole movie: damaged, they leave no frame before the damage.
  const bool timing = c.table == Table::Stts || c.table == Table::Ctts;
  const int before = c.outcome == Outcome::Same ? frames
                     : timing                   ? 0
                                                : std::max(0, c.entry / gop * gop - 2);
  const int after = c.outcome == Outcome::Same ? 0 : ((c.entry + 1) / gop + 1) * gop;
  auto check = [&](int k, const Shot& s, const std::string& how) {
    const std::string label = how + " frame " + std::to_string(k);
    if (k < before) {
      ASSERT_EQ(s.status, 0) << label;
      EXPECT_TRUE(Same(whole[size_t(k)], s)) << label;
    }
    if (s.status != 0) return;
    // A picture damage spoilt shows no number; one that shows a number
    // shows its own.
    const int shown = v.Number(s);
    if (k < after) {
      EXPECT_TRUE(shown == k || shown == -1) << label << " shows " << shown;
    } else {
      EXPECT_TRUE(Same(whole[size_t(k)], s)) << label << " shows " << shown;
    }
  };
  // As an export takes them: at rising times, each its own frame or
  // failing, never an earlier one.
  int last = -1;
  for (int k = 0; k < frames; ++k) {
    Shot s = v.Take(Ms(40 * k + 20));
    check(k, s, "at rising times,");
    const int shown = s.status == 0 ? v.Number(s) : -1;
    if (shown >= 0) {
      EXPECT_GE(shown, last) << "time ran backwards at frame " << k;
      last = shown;
    }
    if (HasFatalFailure()) return;
  }
  // By frame number, in an order that seeks back and forth.
  for (int i = 0; i < frames; ++i) {
    const int k = (i * 17 + 5) % frames;
    check(k, v.Take(Frame(k)), "by number,");
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TimelineTables,
    testing::Values(
        // MP4, H.264 with reordered frames.
        TableCase{"table.mp4", Table::Stts, 0, 0, Harm::Max31, Outcome::Holds},
        TableCase{"table.mp4", Table::Stts, 0, 1, Harm::Zero, Outcome::Refused},
        TableCase{"table.mp4", Table::Stts, 0, 1, Harm::Max31, Outcome::Refused},
        TableCase{"table.mp4", Table::Stsz, 30, 0, Harm::Huge, Outcome::Holds},
        TableCase{"table.mp4", Table::Stsz, 30, 0, Harm::Zero, Outcome::Holds},
        TableCase{"table.mp4", Table::Stco, 30, 0, Harm::PastFile, Outcome::Holds},
        TableCase{"table.mp4", Table::Stco, 30, 0, Harm::Zero, Outcome::Holds},
        TableCase{"table.mp4", Table::Stco, 28, 0, Harm::Huge, Outcome::Holds},
        TableCase{"table.mp4", Table::Ctts, 10, 1, Harm::Max31, Outcome::Refused},
        TableCase{"table.mp4", Table::Ctts, 0, 1, Harm::Max31, Outcome::Refused},
        TableCase{"table.mp4", Table::Ctts, 3, 1, Harm::Zero, Outcome::Holds},
        // Every frame in one chunk: an offset past the file loses them all.
        TableCase{"small.mp4", Table::Stco, 0, 0, Harm::PastFile, Outcome::Refused},
        // QuickTime, H.264 without sound (one chunk).
        TableCase{"small264.mov", Table::Stsz, 30, 0, Harm::Huge, Outcome::Holds},
        TableCase{"small264.mov", Table::Ctts, 10, 1, Harm::Max31, Outcome::Refused},
        // MP4, MPEG-4 Visual with B-frames.
        TableCase{"table4.mp4", Table::Stts, 0, 1, Harm::Zero, Outcome::Refused},
        TableCase{"table4.mp4", Table::Stts, 0, 1, Harm::Huge, Outcome::Refused},
        TableCase{"table4.mp4", Table::Stsz, 30, 0, Harm::Huge, Outcome::Holds},
        TableCase{"table4.mp4", Table::Stco, 30, 0, Harm::PastFile, Outcome::Holds},
        TableCase{"table4.mp4", Table::Stco, 25, 0, Harm::Zero, Outcome::Holds},
        TableCase{"table4.mp4", Table::Ctts, 10, 1, Harm::Max31, Outcome::Refused},
        TableCase{"table4.mp4", Table::Ctts, 20, 1, Harm::Huge, Outcome::Refused},
        TableCase{"table4.mp4", Table::Ctts, 3, 1, Harm::Zero, Outcome::Holds},
        // Composition offsets FFmpeg keeps, each putting a frame at another
        // frame's time (the contradiction shows only frames later), and
        // counts that shift every later offset onto another frame.
        TableCase{"table.mp4", Table::Ctts, 10, 1, Harm::Hex2000, Outcome::Holds},
        TableCase{"table.mp4", Table::Ctts, 10, 1, Harm::Later, Outcome::Holds},
        TableCase{"table.mp4", Table::Ctts, 10, 1, Harm::Earlier, Outcome::Holds},
        TableCase{"table.mp4", Table::Ctts, 20, 1, Harm::Later, Outcome::Holds},
        TableCase{"table.mp4", Table::Ctts, 10, 0, Harm::Zero, Outcome::Refused},
        TableCase{"table.mp4", Table::Ctts, 10, 0, Harm::Plus1, Outcome::Refused},
        TableCase{"table4.mp4", Table::Ctts, 10, 1, Harm::Hex2000, Outcome::Holds},
        TableCase{"table4.mp4", Table::Ctts, 10, 1, Harm::Later, Outcome::Holds},
        TableCase{"table4.mp4", Table::Ctts, 10, 1, Harm::Earlier, Outcome::Holds},
        TableCase{"table4.mp4", Table::Ctts, 19, 1, Harm::Later, Outcome::Holds},
        TableCase{"table4.mp4", Table::Ctts, 10, 0, Harm::Zero, Outcome::Refused},
        TableCase{"table4.mp4", Table::Ctts, 10, 0, Harm::Plus1, Outcome::Refused},
        // QuickTime, Motion JPEG (no reordering, no composition offsets).
        TableCase{"table.mov", Table::Stts, 0, 1, Harm::Zero, Outcome::Refused},
        TableCase{"table.mov", Table::Stts, 0, 1, Harm::Max31, Outcome::Refused},
        TableCase{"table.mov", Table::Stsz, 30, 0, Harm::Huge, Outcome::Holds},
        TableCase{"table.mov", Table::Stsz, 30, 0, Harm::Zero, Outcome::Holds},
        TableCase{"table.mov", Table::Stco, 30, 0, Harm::PastFile, Outcome::Holds},
        // AVI, MPEG-4 Visual with B-frames: the demuxer checks its index
        // against the frames' list and reads the list itself.
        TableCase{"small.avi", Table::Idx1, 30, 1, Harm::Huge, Outcome::Same},
        TableCase{"small.avi", Table::Idx1, 30, 1, Harm::Zero, Outcome::Same},
        TableCase{"small.avi", Table::Idx1, 30, 2, Harm::Huge, Outcome::Same},
        TableCase{"small.avi", Table::Idx1, 30, 2, Harm::Zero, Outcome::Same},
        TableCase{"small.avi", Table::Movi, 0, 0, Harm::Huge, Outcome::Same},
        TableCase{"small.avi", Table::Movi, 0, 0, Harm::Zero, Outcome::Same}),
    [](const testing::TestParamInfo<TableCase>& i) { return CaseName(i.param); });

}  // namespace
