// Passing over frames on the way to a target: the planner's rules on made-up
// runs of packets, the H.264 parameter sets it trusts, and over the test
// movies the frames handed out against the plain decode of every frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/support/Files.h"
#include "tests/video/TestMovies.h"
#include "video/MediaPipeline.h"
#include "video/ParameterSets.h"
#include "video/SkipPlanner.h"

namespace {

using framewell::SkipPlanner;
constexpr int64_t kNone = SkipPlanner::kNoTime;

// --- The planner ------------------------------------------------------------

// A run of decoding: packets in decoding order by presentation time, the
// frames out by their time (a frame's time is its own unless `time` says).
struct Step {
  enum Kind { Packet, Frame, Drained, Damage } kind;
  int64_t pts;
  int64_t time = kNone;  // Frame: the time the pipeline gave it
};
Step P(int64_t pts) { return {Step::Packet, pts}; }
Step F(int64_t pts) { return {Step::Frame, pts, pts}; }
Step FT(int64_t pts, int64_t time) { return {Step::Frame, pts, time}; }
Step End() { return {Step::Drained, 0}; }
Step Hurt() { return {Step::Damage, 0}; }

struct PlanCase {
  const char* name;
  int64_t target;
  std::vector<Step> steps;
  std::vector<int64_t> dropped;  // packets sent to be dropped
  bool stopped, redo;
  std::vector<int64_t> schedule = {};  // the times captures will ask for, if any
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, DropsOnlyWhatCannotBeShownAndStopsOnWhatItCannotProve) {
  const PlanCase& c = GetParam();
  SkipPlanner p;
  p.Reset();
  if (!c.schedule.empty()) p.SetSchedule(&c.schedule);
  std::vector<int64_t> dropped;
  for (const Step& s : c.steps) {
    if (s.kind == Step::Packet && p.OnPacket(s.pts, c.target)) dropped.push_back(s.pts);
    if (s.kind == Step::Frame) p.OnFrame(s.pts, s.time);
    if (s.kind == Step::Drained) p.OnDrained();
    if (s.kind == Step::Damage) p.OnDamage();
  }
  EXPECT_EQ(dropped, c.dropped);
  EXPECT_EQ(p.Stopped(), c.stopped);
  EXPECT_EQ(p.NeedsRedo(), c.redo);
}

// Frames 0..9 as an encoder with two B-frames between references sends them:
// 0 3 1 2 6 4 5 9 7 8, each frame out once the next reference is in.
const std::vector<Step> kIbbp = {P(0), P(3), F(0), P(1), F(1), P(2), F(2), P(6), F(3), P(4), F(4),
                                 P(5), F(5), P(9), F(6), P(7), F(7), P(8), F(8), F(9), End()};

// The same past a target of 2, with frame 8 never out: the decoder dropped
// it (as asked) or lost it (which a plain decode would see as well).
const std::vector<Step> kPastTarget = {P(0), P(3), F(0), P(1), F(1), P(2), F(2), P(6), F(3), P(4),
                                       F(4), P(5), F(5), P(9), F(6), P(7), F(7), P(8), F(9), End()};

INSTANTIATE_TEST_SUITE_P(
    Runs, Plan,
    testing::Values(
        // Target 5: 1 and 2 come before 3, read before them; 4 and 5 are the
        // newest at or before 5 when read. Target 8: 4 and 5 come before 6;
        // 7 is the newest when read (8 is not known yet).
        PlanCase{"ibbp_to_5", 5, kIbbp, {1, 2}, false, false},
        PlanCase{"ibbp_to_8", 8, kIbbp, {1, 2, 4, 5}, false, false},
        // No target (the open's first frame): nothing dropped.
        PlanCase{"no_target", kNone, kIbbp, {}, false, false},
        // In decoding order throughout: every frame may be the one shown.
        PlanCase{"no_reordering", 9, {P(0), F(0), P(1), F(1), P(2), F(2), End()}, {}, false, false},
        // A packet without a time ends the skipping, with a redo when frames
        // were dropped before it.
        PlanCase{"untimed_packet_first", 5, {P(0), P(kNone), P(3), P(1)}, {}, true, false},
        PlanCase{
            "untimed_packet_after_drop", 5, {P(0), P(3), F(0), P(1), P(kNone)}, {1}, true, true},
        // The frame a drop counted on never came out.
        PlanCase{"counted_frame_missing", 5, {P(0), P(3), F(0), P(1), F(4)}, {1}, true, true},
        PlanCase{
            "counted_frame_missing_at_end", 5, {P(0), P(3), F(0), P(1), End()}, {1}, true, true},
        // A frame with another time than its own, or out of order.
        PlanCase{"picked_other_time", 5, {P(0), P(3), F(0), P(1), FT(3, 7)}, {1}, true, true},
        PlanCase{"time_backwards", 5, {P(0), P(3), F(3), F(0)}, {}, true, false},
        PlanCase{"time_of_no_packet", 5, {P(0), P(3), F(0), P(1), F(2)}, {1}, true, true},
        // Damage: before any drop, none in the rest of the run; after one,
        // the end of skipping and a redo.
        PlanCase{
            "damage_before_drops", 5, {P(0), P(3), F(0), Hurt(), P(1), P(2)}, {}, false, false},
        PlanCase{"damage_after_a_drop", 5, {P(0), P(3), F(0), P(1), Hurt(), P(2)}, {1}, true, true},
        // Nothing out yet in this run (just after a seek): nothing dropped.
        PlanCase{"before_the_first_frame", 9, {P(4), P(2), P(3), F(2)}, {}, false, false},
        // A dropped frame that comes out after all (a reference) is fine.
        PlanCase{"asked_to_drop_a_reference",
                 5,
                 {P(0), P(3), F(0), P(1), F(1), F(3), End()},
                 {1},
                 false,
                 false},
        // Would come out before a frame already out: its time would be out of
        // order in a full decode, so it is decoded.
        PlanCase{
            "would_be_out_of_order", 9, {P(0), P(4), F(0), F(4), P(2), P(6)}, {}, false, false},
        // Frames the decoder drops itself (a seek into a group of pictures)
        // are dropped the same without the frames passed over.
        PlanCase{"lost_frames_nobody_counted_on",
                 9,
                 {P(1), P(0), P(5), F(5), P(7), P(6), F(6), F(7), End()},
                 {6},
                 false,
                 false},
        // With a schedule: also what comes after the target, when no
        // scheduled time lies between it and a later frame read.
        PlanCase{
            "schedule_drops_what_no_time_shows", 2, kPastTarget, {8}, false, false, {0, 2, 5, 7}},
        PlanCase{"no_schedule_keeps_it", 2, kPastTarget, {}, false, false},
        PlanCase{"a_scheduled_time_keeps_it",
                 2,
                 {P(0), P(3), F(0), P(1), F(1), P(2), F(2), P(6), F(3), P(4), F(4),
                  P(5), F(5), P(9), F(6), P(7), F(7), P(8), F(8), F(9), End()},
                 {},
                 false,
                 false,
                 {0, 2, 5, 7, 8}},
        // The target keeps what it shows though the schedule lists it not.
        PlanCase{"the_target_keeps_it", 8, kIbbp, {1, 2, 4, 5}, false, false, {0}},
        // The frame the schedule's drops counted on never came out.
        PlanCase{"schedule_counted_frame_missing",
                 2,
                 {P(0), P(3), F(0), P(1), F(1), P(2), F(2), P(6), F(3), P(4), F(4), P(5), F(5),
                  P(9), F(6), P(7), P(8), End()},
                 {7, 8},
                 true,
                 true,
                 {2, 5}},
        // Damage before any drop, and nothing out yet: nothing dropped.
        PlanCase{"schedule_after_damage",
                 2,
                 {P(0), P(3), F(0), Hurt(), P(1), P(2), P(9), P(8)},
                 {},
                 false,
                 false,
                 {2}},
        PlanCase{
            "schedule_before_the_first_frame", 2, {P(4), P(2), P(3), F(2)}, {}, false, false, {2}}),
    [](const testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

TEST(Plan, StoppedStaysStoppedAcrossRuns) {
  SkipPlanner p;
  p.OnPacket(kNone, 5);
  ASSERT_TRUE(p.Stopped());
  p.Reset();
  EXPECT_FALSE(p.OnPacket(0, 9));
  EXPECT_FALSE(p.OnPacket(5, 9));
  EXPECT_FALSE(p.OnPacket(2, 9));
}

// --- H.264 parameter sets ---------------------------------------------------

// Writes an SPS bit by bit, with emulation prevention.
class SpsWriter {
 public:
  void U(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
  }
  void Ue(uint32_t v) {
    const uint64_t x = uint64_t(v) + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    U(0, n);
    U(uint32_t(x), n + 1);
  }
  std::vector<uint8_t> Nal() const {
    std::vector<int> b = bits_;
    b.push_back(1);  // stop bit
    while (b.size() % 8) b.push_back(0);
    std::vector<uint8_t> out = {0x67};
    int zeros = 0;
    for (size_t i = 0; i < b.size(); i += 8) {
      uint8_t v = 0;
      for (int k = 0; k < 8; ++k) v = uint8_t((v << 1) | b[i + size_t(k)]);
      if (zeros >= 2 && v <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      zeros = v == 0 ? zeros + 1 : 0;
      out.push_back(v);
    }
    return out;
  }

 private:
  std::vector<int> bits_;
};

// The fields of an SPS from log2_max_frame_num on, up to the VUI flag:
// 320x240 progressive frames, no cropping.
void FrameFields(SpsWriter& w) {
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(2);  // poc type
  w.Ue(1);  // refs
  w.U(0, 1);
  w.Ue(19);  // width - 1 in macroblocks
  w.Ue(14);
  w.U(1, 1);  // frame_mbs_only
  w.U(1, 1);
  w.U(0, 1);  // no cropping
}

// A VUI's restriction fields after their flag: reorder depth 0, one frame buffered.
void RestrictionFields(SpsWriter& w) {
  w.U(1, 1);
  for (int i = 0; i < 4; ++i) w.Ue(i == 2 ? 0 : 16);
  w.Ue(0);
  w.Ue(1);
}

// A baseline SPS, 320x240, with or without a VUI and its restriction fields.
std::vector<uint8_t> BaselineSps(bool vui, bool hrd, bool restriction) {
  SpsWriter w;
  w.U(66, 8);
  w.U(0, 8);
  w.U(30, 8);
  w.Ue(0);  // id
  FrameFields(w);
  w.U(vui, 1);
  if (vui) {
    w.U(1, 1);  // aspect ratio: extended
    w.U(255, 8);
    w.U(1, 16);
    w.U(1, 16);
    w.U(0, 1);  // overscan
    w.U(1, 1);  // video signal with colour description
    w.U(5, 3);
    w.U(0, 1);
    w.U(1, 1);
    w.U(0x010101, 24);
    w.U(0, 1);  // chroma location
    w.U(1, 1);  // timing
    w.U(1, 32);
    w.U(50, 32);
    w.U(1, 1);
    w.U(hrd, 1);  // NAL HRD
    if (hrd) {
      w.Ue(1);  // two CPBs
      w.U(0, 8);
      for (int i = 0; i < 2; ++i) {
        w.Ue(1000);
        w.Ue(2000);
        w.U(0, 1);
      }
      w.U(0, 20);
    }
    w.U(0, 1);  // VCL HRD
    if (hrd) w.U(0, 1);
    w.U(0, 1);  // pic_struct
    w.U(restriction, 1);
    if (restriction) RestrictionFields(w);
  }
  return w.Nal();
}

TEST(H264Sps, ReorderDepthStatedOrNot) {
  struct Case {
    bool vui, hrd, restriction, states;
  } cases[] = {{false, false, false, false},
               {true, false, false, false},
               {true, false, true, true},
               {true, true, true, true},
               {true, true, false, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> sps = BaselineSps(c.vui, c.hrd, c.restriction);
    EXPECT_EQ(framewell::H264SpsStatesReorder(sps.data(), sps.size()), c.states)
        << c.vui << c.hrd << c.restriction;
    // Cut before its last fields: unreadable, so not trusted.
    if (c.states) {
      EXPECT_FALSE(framewell::H264SpsStatesReorder(sps.data(), sps.size() / 2));
    }
  }
  std::vector<uint8_t> pps = {0x68, 0xCE, 0x38, 0x80};
  EXPECT_FALSE(framewell::H264SpsStatesReorder(pps.data(), pps.size()));
}

// A High profile SPS with one 4x4 scaling list whose first delta_scale is
// `delta`, then a VUI with the restriction fields.
std::vector<uint8_t> HighSpsWithScalingList(int64_t delta) {
  SpsWriter w;
  w.U(100, 8);
  w.U(0, 8);
  w.U(30, 8);
  w.Ue(0);  // id
  w.Ue(1);  // 4:2:0
  w.Ue(0);  // bit depths
  w.Ue(0);
  w.U(0, 1);
  w.U(1, 1);  // scaling matrix present
  for (int i = 0; i < 8; ++i) {
    w.U(i == 0, 1);
    if (i == 0) {
      // se(v) as ue: v > 0 is 2v - 1, v <= 0 is -2v.
      w.Ue(uint32_t(delta > 0 ? 2 * delta - 1 : -2 * delta));
      for (int j = 1; j < 16; ++j) w.Ue(0);
    }
  }
  FrameFields(w);
  w.U(1, 1);                              // VUI
  for (int i = 0; i < 5; ++i) w.U(0, 1);  // no aspect, overscan, signal, chroma, timing
  w.U(0, 1);                              // no HRD
  w.U(0, 1);
  w.U(0, 1);  // pic_struct
  w.U(1, 1);  // restriction
  RestrictionFields(w);
  return w.Nal();
}

TEST(H264Sps, ScalingListDeltasOutsideTheirRangeAreNotTrusted) {
  struct Case {
    int64_t delta;
    bool states;
  } cases[] = {{-128, true},
               {0, true},
               {127, true},
               {128, false},
               {-129, false},
               // Large enough to overflow the running scale if it were added.
               {(int64_t(1) << 31) - 1, false}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> sps = HighSpsWithScalingList(c.delta);
    EXPECT_EQ(framewell::H264SpsStatesReorder(sps.data(), sps.size()), c.states) << c.delta;
  }
}

TEST(H264Sps, PacketsInEitherFraming) {
  const std::vector<uint8_t> with = BaselineSps(true, false, true);
  const std::vector<uint8_t> without = BaselineSps(false, false, false);
  const std::vector<uint8_t> slice = {0x65, 0x88, 0x84, 0x00, 0x33};
  auto annexB = [](std::initializer_list<std::vector<uint8_t>> nals) {
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), n.begin(), n.end());
    }
    return out;
  };
  auto lengths = [](std::initializer_list<std::vector<uint8_t>> nals) {
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
      out.insert(out.end(), {0, 0, uint8_t(n.size() >> 8), uint8_t(n.size())});
      out.insert(out.end(), n.begin(), n.end());
    }
    return out;
  };
  const framewell::NalFraming starts{0}, four{4};
  auto ok = [](const std::vector<uint8_t>& d, framewell::NalFraming f) {
    return framewell::PacketLetsSkip(framewell::NalCodec::H264, d.data(), d.size(), f);
  };
  EXPECT_TRUE(ok(annexB({slice}), starts));
  EXPECT_TRUE(ok(annexB({with, slice}), starts));
  EXPECT_FALSE(ok(annexB({without, slice}), starts));
  EXPECT_FALSE(ok(annexB({with, without, slice}), starts));
  EXPECT_TRUE(ok(lengths({with, slice}), four));
  EXPECT_FALSE(ok(lengths({slice, without}), four));
  // Extradata: avcC with its SPS list, or start codes.
  std::vector<uint8_t> avcc = {1, 66, 0, 30, 0xFF, 0xE1, 0, uint8_t(with.size())};
  avcc.insert(avcc.end(), with.begin(), with.end());
  framewell::NalFraming f;
  EXPECT_TRUE(
      framewell::ExtradataLetsSkip(framewell::NalCodec::H264, avcc.data(), avcc.size(), &f));
  EXPECT_EQ(f.lengthSize, 4);
  std::vector<uint8_t> b = annexB({without});
  EXPECT_FALSE(framewell::ExtradataLetsSkip(framewell::NalCodec::H264, b.data(), b.size(), &f));
  b = annexB({with});
  EXPECT_TRUE(framewell::ExtradataLetsSkip(framewell::NalCodec::H264, b.data(), b.size(), &f));
  EXPECT_EQ(f.lengthSize, 0);
}

// What the encoders write: x264's parameter sets state the depth; x265's
// have one sub-layer unless asked for temporal layers.
TEST(ParameterSets, AsTheEncodersWriteThem) {
  struct Case {
    const char* movie;
    framewell::NalCodec codec;
    bool letsSkip;
  } cases[] = {{"h264.mp4", framewell::NalCodec::H264, true},
               {"h264.mkv", framewell::NalCodec::H264, true},
               {"hevc.mp4", framewell::NalCodec::Hevc, true},
               {"hevc.mkv", framewell::NalCodec::Hevc, true},
               {"hevclayers.mp4", framewell::NalCodec::Hevc, false}};
  for (const Case& c : cases) {
    std::string why, path = fwtest::Path(c.movie, &why);
    if (path.empty()) {
      std::printf("%s: %s\n", c.movie, why.c_str());
      continue;
    }
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0) << c.movie;
    ASSERT_GE(fmt->nb_streams, 1u);
    const AVCodecParameters* par = fmt->streams[0]->codecpar;
    framewell::NalFraming f;
    EXPECT_EQ(
        framewell::ExtradataLetsSkip(c.codec, par->extradata, size_t(par->extradata_size), &f),
        c.letsSkip)
        << c.movie;
    EXPECT_EQ(f.lengthSize, 4) << c.movie;
    avformat_close_input(&fmt);
  }
}

// --- Over the test movies -----------------------------------------------------

struct SkipMovie {
  const char* key;
  bool passesOver;  // frames are expected to be passed over
};

void PrintTo(const SkipMovie& m, std::ostream* os) { *os << m.key; }

class SkipAgainstPlain : public testing::TestWithParam<std::tuple<SkipMovie, int>> {};

// Capture requests in milliseconds (or frame numbers, when negative: -1 - n).
std::vector<int64_t> Requests(const fixtures::MovieSpec& s) {
  const int64_t end = int64_t(s.frames) * 1000 * s.fpsDen / s.fpsNum;
  std::vector<int64_t> r;
  for (int64_t ms = 0; ms <= end + 200; ms += 100) r.push_back(ms);  // 10 fps
  for (int n = 0; n <= s.frames; ++n) r.push_back(-1 - n);           // the movie's rate
  // Back, repeated, and ahead by more than a seek is worth.
  for (int64_t ms : {end / 2, int64_t(0), end / 4, end / 4, end / 4 + 1, end - 1, int64_t(10),
                     int64_t(1300), int64_t(1300), int64_t(2900), end * 3 / 4, int64_t(40)})
    r.push_back(ms);
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    const int64_t ms = int64_t(rng() % uint64_t(end + 300));
    r.push_back(ms);
    if (i % 5 == 0) r.push_back(ms);
    if (i % 7 == 0) r.push_back(-1 - int64_t(rng() % unsigned(s.frames)));
  }
  return r;
}

// Runs the requests on `path` with and without passing over frames; every
// status and every byte must be the same. Gives the pipelines' counters.
struct Counts {
  int64_t passedOver = 0, decodedSkipping = 0, decodedPlain = 0, passedOverPlain = 0;
};
Counts CompareWithPlain(const std::string& path, const fixtures::MovieSpec& spec, int threads) {
  Counts counts;
  framewell::MediaPipeline skipping, plain;
  skipping.SetThreads(threads);
  plain.SetThreads(threads);
  plain.SetDecodeEveryFrame(true);
  const int32_t opened = skipping.Open(path);
  EXPECT_EQ(opened, plain.Open(path));
  if (opened != 0) return counts;
  const size_t bytes = size_t(skipping.Width()) * size_t(skipping.Height()) * 4;
  std::vector<uint8_t> a(bytes), b(bytes);
  for (int64_t r : Requests(spec)) {
    int32_t sa, sb;
    if (r >= 0) {
      sa = skipping.CaptureAtTime(r * 10000, a.data());
      sb = plain.CaptureAtTime(r * 10000, b.data());
    } else {
      sa = skipping.CaptureFrame(-1 - r, a.data());
      sb = plain.CaptureFrame(-1 - r, b.data());
    }
    const std::string at = (r >= 0 ? "at ms " : "frame ") + std::to_string(r >= 0 ? r : -1 - r);
    EXPECT_EQ(sa, sb) << at;
    if (std::memcmp(a.data(), b.data(), bytes) != 0) {
      ADD_FAILURE() << "other pixels " << at;
      break;
    }
  }
  counts.passedOver = skipping.PassedOverFrameCount();
  counts.passedOverPlain = plain.PassedOverFrameCount();
  counts.decodedSkipping = skipping.DecodedFrameCount();
  counts.decodedPlain = plain.DecodedFrameCount();
  return counts;
}

TEST_P(SkipAgainstPlain, EveryCaptureGivesThePlainFrame) {
  const SkipMovie& m = std::get<0>(GetParam());
  std::string why, path = fwtest::Path(m.key, &why);
  if (path.empty()) GTEST_SKIP() << why;
  const Counts c = CompareWithPlain(path, fwtest::Movie(m.key).spec, std::get<1>(GetParam()));
  EXPECT_EQ(c.passedOverPlain, 0);
  if (m.passesOver) {
    EXPECT_GT(c.passedOver, 0);
    EXPECT_LT(c.decodedSkipping, c.decodedPlain);
  } else {
    EXPECT_EQ(c.passedOver, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, SkipAgainstPlain,
    testing::Combine(testing::Values(
                         // H.264 from x264 (B-frames, some of them references): keyframes
                         // every 12 to 250 frames, in every container. AVI gives no
                         // presentation times, so nothing is passed over there.
                         SkipMovie{"h264.mp4", true}, SkipMovie{"gop250.mp4", true},
                         SkipMovie{"small.mp4", true}, SkipMovie{"front.mp4", true},
                         SkipMovie{"ntsc.mp4", true}, SkipMovie{"vga.mp4", true},
                         SkipMovie{"h264.mkv", true}, SkipMovie{"small.mkv", true},
                         SkipMovie{"small264.mov", true}, SkipMovie{"small.ts", true},
                         SkipMovie{"h264.avi", false},
                         // HEVC; with temporal sub-layers a non-reference picture may still
                         // be referred to from a higher one: nothing passed over.
                         SkipMovie{"hevc.mp4", true}, SkipMovie{"hevc.mkv", true},
                         SkipMovie{"hevc.ts", true}, SkipMovie{"hevclayers.mp4", false},
                         // MPEG-4 Visual with B-frames: in Matroska with times, in AVI without.
                         SkipMovie{"mpeg4.mkv", true}, SkipMovie{"mpeg4.avi", false},
                         SkipMovie{"odd.avi", false}, SkipMovie{"long.avi", false},
                         // MPEG-2 with B-frames (the program stream leaves a frame without
                         // a time, which ends the skipping); MPEG-1 and MJPEG without any.
                         SkipMovie{"mpeg2.mpg", false}, SkipMovie{"mpeg2.ts", true},
                         SkipMovie{"mpeg1.mpg", false}, SkipMovie{"long.mpg", false},
                         SkipMovie{"mjpeg.mov", false}, SkipMovie{"mjpeg422.mov", false}),
                     // One decoding thread and several (frame threads take each packet's
                     // skip setting with it).
                     testing::Values(1, 4)),
    [](const testing::TestParamInfo<std::tuple<SkipMovie, int>>& i) {
      std::string n = std::get<0>(i.param).key;
      std::replace(n.begin(), n.end(), '.', '_');
      return n + "_" + std::to_string(std::get<1>(i.param)) + "threads";
    });

// Damaged files: cut short, frame data overwritten, timestamps lost. What
// the plain decode gives on them, passing over frames gives too (or stops
// passing over them where it cannot prove that).
enum class Harm { Cut55, Cut80, Scribbled, NoCompositionOffsets };

struct HarmCase {
  const char* movie;
  Harm harm;
};

const char* const kHarms[] = {"cut55", "cut80", "scribbled", "no_ctts"};

void PrintTo(const HarmCase& c, std::ostream* os) { *os << c.movie << " " << kHarms[int(c.harm)]; }

class SkipOnDamage : public testing::TestWithParam<HarmCase> {};

TEST_P(SkipOnDamage, EveryCaptureGivesThePlainFrame) {
  const HarmCase& c = GetParam();
  std::string why, src = fwtest::Path(c.movie, &why);
  if (src.empty()) GTEST_SKIP() << why;
  testsupport::Bytes bytes = testsupport::ReadFile(src);
  ASSERT_GT(bytes.size(), 4000u);
  switch (c.harm) {
    case Harm::Cut55:
      bytes.resize(bytes.size() * 55 / 100);
      break;
    case Harm::Cut80:
      bytes.resize(bytes.size() * 80 / 100);
      break;
    case Harm::Scribbled:
      // 16 bytes in every 1500 over the middle half: damaged pictures,
      // references among them, concealed by the decoder.
      for (size_t at = bytes.size() / 4; at + 16 < bytes.size() * 3 / 4; at += 1500)
        for (size_t k = 0; k < 16; ++k) bytes[at + k] ^= 0x5A;
      break;
    case Harm::NoCompositionOffsets: {
      const char kName[] = "ctts";
      auto box = std::search(bytes.begin(), bytes.end(), kName, kName + 4);
      ASSERT_NE(box, bytes.end());
      for (int i = 0; i < 4; ++i) box[i] ^= 0xFF;
      break;
    }
  }
  const std::string path =
      fwtest::ScratchDir() + "/skip_" + std::to_string(int(c.harm)) + "_" + c.movie;
  ASSERT_TRUE(testsupport::WriteFile(path, bytes));
  // One decoding thread: with frame threads, how a damaged picture is
  // concealed depends on the threads' timing, even in the plain decode.
  CompareWithPlain(path, fwtest::Movie(c.movie).spec, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Harms, SkipOnDamage,
    testing::Values(HarmCase{"front.mp4", Harm::Cut55}, HarmCase{"front.mp4", Harm::Cut80},
                    HarmCase{"gop250.mp4", Harm::Scribbled}, HarmCase{"h264.mp4", Harm::Scribbled},
                    HarmCase{"vga.mp4", Harm::Scribbled}, HarmCase{"small.mkv", Harm::Cut55},
                    HarmCase{"small.mkv", Harm::Scribbled}, HarmCase{"small.ts", Harm::Cut55},
                    HarmCase{"small.ts", Harm::Scribbled}, HarmCase{"mpeg4.mkv", Harm::Cut80},
                    HarmCase{"mpeg4.mkv", Harm::Scribbled}, HarmCase{"mpeg2.ts", Harm::Cut55},
                    HarmCase{"mpeg2.ts", Harm::Scribbled}, HarmCase{"hevc.mp4", Harm::Scribbled},
                    HarmCase{"hevc.ts", Harm::Cut55}, HarmCase{"hevc.ts", Harm::Scribbled},
                    HarmCase{"small264.mov", Harm::NoCompositionOffsets}),
    [](const testing::TestParamInfo<HarmCase>& i) {
      std::string n = i.param.movie;
      std::replace(n.begin(), n.end(), '.', '_');
      return n + "_" + kHarms[int(i.param.harm)];
    });

}  // namespace
