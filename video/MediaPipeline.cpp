#include "video/MediaPipeline.h"

#include "video/CompositionTimes.h"
#include "video/FrameConvert.h"
#include "video/Framewell.h"
#include "video/ParameterSets.h"
#include "video/SkipPlanner.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace framewell {
namespace {

constexpr AVRational kHns{1, 10000000};  // 100-ns units

// Larger pictures are refused at open: a frame must stay addressable with
// 32-bit sizes on both sides of the interface.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxFrameBytes = INT32_MAX;

// A display size past this side is not believed: the pixel shape it came
// from is taken for damage, and the pixels for square.
constexpr int64_t kMaxDisplaySide = 65535;

// Decoding more threads than this was slower, not faster.
constexpr unsigned kMaxDecoderThreads = 8;

// A requested time this close after the current frame is reached by decoding
// forward even when a keyframe lies between (a seek costs more than that).
constexpr int64_t kForwardWindowHns = 10000000;  // 1 s

// Bounds on damaged input: give up on a stream after this many packets in a
// row that yield no frame, or this many failed reads.
constexpr int kMaxPacketsWithoutFrame = 200000;
constexpr int kMaxReadErrors = 64;

// Requests further out than these are the same as these.
constexpr int64_t kFarHns = int64_t(1) << 50;  // about three and a half years
constexpr int64_t kFarFrames = int64_t(1) << 32;

// Seeks that land after the target are retried from further back, each
// time twice as far; the last try starts at the beginning.
constexpr int kSeekTries = 6;

// Ways back to the first frame, tried in turn (see StartOver).
constexpr int kWaysBack = 4;

// Each frame thread past the first holds more decoded pictures: about 1.6
// of w x h x 1.5 bytes (4:2:0) each, measured on H.264 at 7680x4320, 80 MB a
// thread beside 400 MB with one thread, while eight threads decoded 50
// frames there in 0.97 s, two in 1.76 s, one in 2.95 s. Past this many
// bytes of them the threads give way to memory: one thread at 7680x4320,
// four at 3840x2160, all of them at 2560x1440 and below.
constexpr int64_t kExtraThreadBytes = 64LL * 1000 * 1000;

// Threads pay off for large pictures only: starting them costs more than
// decoding a small picture (an open of a 320x240 movie took 10 ms with eight
// threads, 2 ms with one). Up to 320x240 one thread, up to twice that two,
// above that as many as help and kExtraThreadBytes allows.
int DecoderThreads(int w, int h) {
  // The processors this process may run on (taskset or a container can
  // allow fewer than the machine has): more threads only take turns.
  int hw = std::clamp(av_cpu_count(), 1, int(kMaxDecoderThreads));
  int64_t pixels = int64_t(std::max(w, 0)) * std::max(h, 0);
  if (pixels <= 0) return hw;
  if (pixels <= 320 * 240) return 1;
  if (pixels <= 2 * 320 * 240) return std::min(hw, 2);
  const int64_t perThread = pixels * 3 / 2 * 16 / 10;
  return int(std::clamp<int64_t>(1 + kExtraThreadBytes / perThread, 1, hw));
}

int64_t SatAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Set by CancelAll: every call ends soon (see ReadGuard), with failure.
std::atomic<bool> g_CancelAll{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");
bool CancelRequested() { return g_CancelAll.load(std::memory_order_relaxed); }

// The least budget of a ReadGuard. Between two frames of its video a sound
// movie holds one frame of it and what other streams interleave there; a
// second of 500 Mbit/s intra-only video is 64 MB, and a seek's search or
// the look at the first packets for the streams' parameters read far less.
constexpr int64_t kMinBytesWithoutFrame = int64_t(64) << 20;
// For larger pictures, this many times the 32-bit picture: no coded frame is
// larger than its raw picture at 16 bits a sample, twice the 32-bit one.
constexpr int64_t kRawPicturesWithoutFrame = 4;

// A bound on reading that makes no progress. A demuxer facing a long run of
// zeros or garbage (a recording cut off in a preallocated file) scans it
// for its next packet, and a seek into it searches it again and again: each
// call would take as long as the damaged part is big. Reading is stopped
// once a call has read more than `budget` bytes since its start or since the
// last frame came out of the decoder, and stays stopped to the call's end
// (frames the decoder still holds come out; a seek reads nothing), which
// then ends as at the end of the file. The interrupt callback FFmpeg
// consults before each read of the file does the stopping; it also stops
// every read at once while a cancel is on.
struct ReadGuard {
  AVFormatContext* fmt = nullptr;
  int64_t budget = kMinBytesWithoutFrame;
  int64_t mark = 0;      // bytes read at the call's start or the last frame
  int64_t stops = 0;     // calls stopped so, since the open
  bool stopped = false;  // reading is stopped for the rest of this call

  int64_t BytesRead() const { return fmt && fmt->pb ? fmt->pb->bytes_read : 0; }
  // A call begins: reading goes on, with the whole budget.
  void NewCall() {
    stopped = false;
    mark = BytesRead();
  }
  // A frame came out: the budget is whole again.
  void Progress() { mark = BytesRead(); }
  static int Interrupt(void* opaque) {
    auto* g = static_cast<ReadGuard*>(opaque);
    if (g->stopped || CancelRequested()) return 1;
    if (g->BytesRead() - g->mark <= g->budget) return 0;
    ++g->stops;
    g->stopped = true;
    return 1;
  }
};

int64_t ReadBudgetFor(int w, int h) {
  return std::max(kMinBytesWithoutFrame,
                  kRawPicturesWithoutFrame * 4 * int64_t(std::max(w, 0)) * std::max(h, 0));
}

// Opens the plain file at `path` for reading its header: never a URL or a
// protocol spec (the file protocol is forced and no other allowed, also for
// files that refer to further resources), never a FIFO or device (those could
// block or never end). Reading is bounded by `guard`. False when it cannot
// be opened.
bool OpenFileInput(const std::string& path, AVFormatContext** fmt, ReadGuard* guard) {
  struct stat sb;
  if (path.empty() || stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
  // The name first: its allocation may throw, and the options would leak.
  const std::string url = "file:" + path;
  *fmt = avformat_alloc_context();
  if (!*fmt) return false;
  guard->fmt = *fmt;
  guard->NewCall();
  (*fmt)->interrupt_callback = {&ReadGuard::Interrupt, guard};
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  // Frees the context on failure.
  int r = avformat_open_input(fmt, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  guard->fmt = *fmt;
  return r >= 0;
}

// The timestamps of the keyframe entries in the index of `s`, ascending, each
// once (the index is sorted already for every demuxer seen, but nothing
// promises it).
std::vector<int64_t> KeyEntryTimes(AVStream* s) {
  std::vector<int64_t> ts;
  const int n = avformat_index_get_entries_count(s);
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(s, i);
    if (e && (e->flags & AVINDEX_KEYFRAME) && e->timestamp != AV_NOPTS_VALUE)
      ts.push_back(e->timestamp);
  }
  std::sort(ts.begin(), ts.end());
  ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
  return ts;
}

// A frame's time from its own timestamp and its packet's, the way
// libavcodec's best-effort timestamp picks: the reordered timestamp unless it
// has gone backwards more often than the packet's. libavcodec keeps its
// tally across seeks, so the same frame could get another time after some
// other capture; this one starts afresh with every run of decoding.
class FrameTimes {
 public:
  void Reset() {
    const bool trusted = ptsTrusted_;
    *this = FrameTimes();
    ptsTrusted_ = trusted;
  }
  // The frames' own timestamps were checked against each other (see
  // video/CompositionTimes.h): one going backwards is damage in a stretch
  // known already, and must not turn the frames after it, outside that
  // stretch, to their packets' decoding times.
  void TrustPts() { ptsTrusted_ = true; }
  int64_t Pick(int64_t pts, int64_t dts) {
    if (ptsTrusted_ && pts != AV_NOPTS_VALUE) return pts;
    if (dts != AV_NOPTS_VALUE) {
      faultyDts_ += dts <= lastDts_;
      lastDts_ = dts;
    } else if (pts != AV_NOPTS_VALUE) {
      lastDts_ = pts;
    }
    if (pts != AV_NOPTS_VALUE) {
      faultyPts_ += pts <= lastPts_;
      lastPts_ = pts;
    } else if (dts != AV_NOPTS_VALUE) {
      lastPts_ = dts;
    }
    if (pts != AV_NOPTS_VALUE && (faultyPts_ <= faultyDts_ || dts == AV_NOPTS_VALUE)) return pts;
    return dts;
  }

 private:
  int64_t lastPts_ = INT64_MIN, lastDts_ = INT64_MIN;
  int64_t faultyPts_ = 0, faultyDts_ = 0;
  bool ptsTrusted_ = false;
};

static_assert(SkipPlanner::kNoTime == AV_NOPTS_VALUE);

// Decoders whose dropping of frames no other frame refers to
// (AVDISCARD_NONREF) was checked to leave every other frame and the order
// they come out in as they were: MPEG-1/2 and MPEG-4 Visual drop B-frames,
// H.264 pictures with nal_ref_idc 0 (on a reorder depth the stream states),
// HEVC sub-layer non-reference pictures (with a single sub-layer; see
// video/ParameterSets.h).
bool SkipsNonRefFrames(AVCodecID id) {
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG1VIDEO ||
         id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG4;
}

// How the stream's display matrix says its pictures are shown: rows put
// upside down first when mirrored (a negative determinant), then turned
// clockwise by quarter turns, as ffmpeg's own automatic rotation reads it.
// Angles that are no whole quarter turn to the degree, and matrices that
// are no turn at all, leave the pictures as coded.
struct Upright {
  int quarterTurns = 0;
  bool flipRows = false;
};

Upright UprightOf(const AVStream* s) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return {};
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  const double counterclockwise = av_display_rotation_get(m);
  if (!std::isfinite(counterclockwise)) return {};
  const long degrees = -std::lround(counterclockwise);
  if (degrees % 90 != 0) return {};
  const __int128 determinant = __int128(m[0]) * m[4] - __int128(m[1]) * m[3];
  return {int(((degrees / 90) % 4 + 4) % 4), determinant < 0};
}

}  // namespace

struct MediaPipeline::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  const AVCodec* codec = nullptr;
  int decoderThreads = 1;
  AVStream* st = nullptr;
  int vs = -1;
  SwsContext* sws = nullptr;
  int swsW = 0, swsH = 0, swsFmt = -1, swsCs = -1;  // the pictures `sws` was made for
  int converterThreads = 1;
  AVFrame* dst = nullptr;  // wraps the caller's buffer during a conversion
  AVPacket* pkt = nullptr;
  AVFrame* cur = nullptr;   // the last frame at or before the last target
  AVFrame* next = nullptr;  // decoded one ahead of `cur`
  bool haveCur = false, haveNext = false;
  int64_t curPts = 0, nextPts = 0;
  bool sentFlush = false;            // the demuxer has ended and the decoder was told
  bool drained = false;              // the decoder has given its last frame
  int64_t lastPts = AV_NOPTS_VALUE;  // time of the last frame out of the decoder
  // Decoding started at the very beginning of the file (the open, a byte seek
  // to 0): a first frame without a time of its own is the movie's first.
  bool fromFileStart = true;
  FrameTimes times;
  // A packet lost in mid-stream (see LostBeforeEnd) ends the run there: frames
  // after it would be decoded from references that never came. The run's
  // last frame is then known only for its own slot, and a frame out after a
  // jump in time had frames before it that were lost (see LossHides).
  bool lostPacket = false;    // this run stopped at a lost packet
  bool lastAfterGap = false;  // the frame DecodeNext gave last follows lost frames
  bool nextAfterGap = false;  // `next` follows lost frames
  // MP4 and QuickTime: the header's index lists every frame, and the
  // demuxer reads a stream's packets in its order, one for each entry; the
  // entry of the last packet read (-1: none yet).
  bool indexInOrder = false;
  int lastEntry = -1;
  // MP4 and QuickTime: stretches of time whose frames the composition
  // offsets contradict (see video/CompositionTimes.h): a capture there, or
  // one that finds a frame from there, fails.
  std::vector<TimeSpan> doubtful;

  // What the keyframe list is made from: the file, how many index entries
  // each stream had from the header alone (before any packet was read), and
  // the times of the first keyframe packet read.
  std::string path;
  std::vector<int> headerIndexEntries;
  std::vector<int> headerVideoDelay;  // each stream's reorder depth from the header alone
  // The index ends well before the stream's own duration (MP4: FFmpeg stops
  // building it at a damaged sample size): its end is no end of the movie.
  bool indexEndsShort = false;
  bool sawKeyPacket = false;
  int64_t keyPacketPts = AV_NOPTS_VALUE, keyPacketDts = AV_NOPTS_VALUE;
  bool keyframesMade = false;
  std::vector<int64_t> keyframesMs;
  bool packetsMade = false;
  std::vector<MediaPipeline::PacketSize> packets;

  int width = 0, height = 0;  // the pictures as coded
  // The frames handed out, upright: their size and where each picture pixel
  // goes (placed only when that is not where the plain conversion puts it).
  int frameWidth = 0, frameHeight = 0;
  Placement place;
  bool placed = false;
  std::vector<uint8_t> turning;  // a converted picture on its way to being placed
  int displayWidth = 0, displayHeight = 0;
  int64_t origin = 0;    // stream time of movie time 0
  int64_t firstPts = 0;  // time of the first frame
  int64_t frameDur = 1;  // one frame in stream time (at least 1)
  AVRational fps{25, 1};
  int64_t durationHns = 0, frameCount = 0;

  bool alwaysSeek = false;
  int threads = 0;
  int64_t seeks = 0, decoded = 0;
  ReadGuard guard;  // bounds reading that yields no frame (`fmt` reads through it)

  // Passing over frames on the way to a target (see SkipPlanner).
  bool decodeEveryFrame = false;  // for comparisons: the plain decode
  SkipPlanner skipper;
  int64_t skipTarget = AV_NOPTS_VALUE;  // the target being decoded toward, if any
  // The targets of the captures to come (see SetSchedule): ascending, each
  // once, at or after the first frame; empty for none.
  std::vector<int64_t> schedule;
  // H.264 and HEVC: how packets delimit NAL units, to find parameter sets
  // in them.
  bool checkSps = false;
  NalCodec nalCodec = NalCodec::H264;
  NalFraming nalFraming;
  // How the current run of decoding began, to run it again without skipping.
  enum class RunStart { Open, Seek, WayBack };
  RunStart runStart = RunStart::Open;
  int64_t runFrom = 0;  // the time sought, or the way back

  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&cur);
    av_frame_free(&next);
    av_frame_free(&dst);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }

  // A decoder for the video stream as the open made it, or null.
  AVCodecContext* NewDecoder() const {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    if (avcodec_parameters_to_context(c, st->codecpar) >= 0) {
      c->pkt_timebase = st->time_base;
      c->thread_count = decoderThreads;
      c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
      // The same pixels from the same file on every processor: the decoders
      // keep to their bit-exact paths (the GIF written from the frames is
      // fixed to the byte).
      c->flags |= AV_CODEC_FLAG_BITEXACT;
      if (avcodec_open2(c, codec, nullptr) >= 0) return c;
    }
    avcodec_free_context(&c);
    return nullptr;
  }

  void ResetDecodeState() {
    avcodec_flush_buffers(dec);
    haveCur = haveNext = false;
    sentFlush = drained = false;
    fromFileStart = false;
    lastPts = AV_NOPTS_VALUE;
    times.Reset();
    skipper.Reset();
    lostPacket = lastAfterGap = nextAfterGap = false;
    lastEntry = -1;
  }

  // True when the index lists frames between the last packet read and `p`
  // that the demuxer passed over unread, or `p` is a frame without data
  // (MP4: a size of zero in stsz; the decoder refuses an empty packet).
  bool SkipsEntries(const AVPacket* p) {
    if (!indexInOrder) return false;
    if (p->size <= 0) return true;
    const int e =
        p->dts == AV_NOPTS_VALUE
            ? -1
            : av_index_search_timestamp(st, p->dts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = e >= 0 ? avformat_index_get_entry(st, e) : nullptr;
    const bool known = entry && entry->timestamp == p->dts;
    const bool skipped = known && lastEntry >= 0 && e > lastEntry + 1;
    lastEntry = known ? e : -1;
    return skipped;
  }

  // A picture the decoder concealed (data missing or damaged in it) is made
  // up from other frames: not the frame shown at its time.
  static bool Concealed(const AVFrame* f) {
    return f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT);
  }

  // After a failed read: true when it lost packets in mid-stream rather than
  // ended the stream. MP4: a chunk offset or sample size past the file gives
  // an end of file for that sample alone, and the index tells whether
  // frames were still to come (however many fail in a row). Elsewhere: the
  // demuxer reads on after the failure (what it reads is not decoded: the
  // run ends at the loss).
  bool LostBeforeEnd() {
    if (indexEndsShort) return true;
    if (indexInOrder && lastEntry >= 0) return lastEntry + 1 < avformat_index_get_entries_count(st);
    for (int i = 0; i < kMaxReadErrors; ++i) {
      const int r = av_read_frame(fmt, pkt);
      if (r >= 0) {
        av_packet_unref(pkt);
        return true;
      }
    }
    return false;
  }

  // True when lost packets hide which frame is shown at `target` though `cur`
  // is the last frame decoded before it: `target` lies past the slot of
  // `cur` and frames are missing after it (the run stopped at a lost packet,
  // or the next frame out jumped over lost ones). Never with no loss seen.
  bool LossHides(int64_t target) const {
    if (!haveCur || target < SatAdd(curPts, frameDur)) return false;
    return haveNext ? nextAfterGap && target < nextPts : lostPacket;
  }

  // Whether to send the packet in `pkt` for the decoder to drop if no other
  // frame refers to it.
  bool MayDrop(const AVPacket* p) {
    if (skipper.Stopped()) return false;
    // A parameter set after which dropping frames could change others (see
    // video/ParameterSets.h).
    if (checkSps && !PacketLetsSkip(nalCodec, p->data, size_t(p->size), nalFraming)) {
      skipper.Stop();
      return false;
    }
    return skipper.OnPacket(p->pts, skipTarget);
  }

  // The next frame out of the decoder into `into`, with its time in *pts;
  // false at the end of the stream. Damaged packets are skipped.
  bool DecodeNext(AVFrame* into, int64_t* pts) {
    int packetsWithoutFrame = 0, readErrors = 0;
    while (!drained) {
      if (CancelRequested()) return false;
      int r = avcodec_receive_frame(dec, into);
      if (r == 0) {
        int64_t ts = times.Pick(into->pts, into->pkt_dts);
        if (into->decode_error_flags || (into->flags & AV_FRAME_FLAG_CORRUPT)) skipper.OnDamage();
        skipper.OnFrame(into->pts, ts);
        if (ts == AV_NOPTS_VALUE) {
          if (lastPts != AV_NOPTS_VALUE) {
            ts = SatAdd(lastPts, frameDur);  // one frame after the one before
          } else if (fromFileStart) {
            ts = origin;
          } else {
            // The first frames after a seek without a time of their own
            // cannot be placed: a damaged or cut file can put anything there
            // (a concealed picture at the end of its data). Taken for the
            // start, one would stand for every earlier time.
            av_frame_unref(into);
            if (++packetsWithoutFrame > kMaxPacketsWithoutFrame) drained = true;
            continue;
          }
        }
        // Frames come out in presentation order; damaged timestamps must not
        // make time run backwards, or "the last frame at or before" breaks.
        if (lastPts != AV_NOPTS_VALUE && ts <= lastPts) ts = SatAdd(lastPts, 1);
        // Frames before this one went missing with a lost packet: more than
        // half a frame more than one frame's time since the one before.
        lastAfterGap = lostPacket && lastPts != AV_NOPTS_VALUE &&
                       SatSub(ts, lastPts) > frameDur + frameDur / 2;
        lastPts = ts;
        *pts = ts;
        ++decoded;
        guard.Progress();
        return true;
      }
      if (r == AVERROR_EOF) {
        drained = true;
        skipper.OnDrained();
        break;
      }
      if (r != AVERROR(EAGAIN)) {
        // A decoding error on one frame: go on with the next.
        skipper.OnDamage();
        if (++packetsWithoutFrame > kMaxPacketsWithoutFrame) drained = true;
        continue;
      }
      if (sentFlush) {  // nothing more can come
        drained = true;
        break;
      }
      if (++packetsWithoutFrame > kMaxPacketsWithoutFrame) {
        drained = true;
        break;
      }
      r = av_read_frame(fmt, pkt);
      if (r < 0) {
        if (r == AVERROR(EAGAIN) && ++readErrors < kMaxReadErrors) continue;
        if (!sentFlush && LostBeforeEnd()) {
          lostPacket = true;
          skipper.OnDamage();
        }
        // End of input (or an unreadable rest, or a lost packet): drain the
        // decoder's delayed frames.
        avcodec_send_packet(dec, nullptr);
        sentFlush = true;
        continue;
      }
      if (pkt->stream_index == vs) {
        if (!sawKeyPacket && (pkt->flags & AV_PKT_FLAG_KEY)) {
          sawKeyPacket = true;
          keyPacketPts = pkt->pts;
          keyPacketDts = pkt->dts;
        }
        // Frames missing unread end the run as a lost packet does.
        if (SkipsEntries(pkt)) {
          lostPacket = true;
          skipper.OnDamage();
          av_packet_unref(pkt);
          avcodec_send_packet(dec, nullptr);
          sentFlush = true;
          continue;
        }
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) skipper.OnDamage();
        dec->skip_frame = MayDrop(pkt) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        // A packet the decoder refuses (damaged data) is dropped.
        r = avcodec_send_packet(dec, pkt);
        if (r < 0 && r != AVERROR(EAGAIN)) skipper.OnDamage();
      }
      av_packet_unref(pkt);
    }
    return false;
  }

  bool SeekTo(int64_t ts) {
    ++seeks;
    runStart = RunStart::Seek;
    runFrom = ts;
    int r = av_seek_frame(fmt, vs, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = avformat_seek_file(fmt, vs, INT64_MIN, ts, ts, 0);
    ResetDecodeState();
    return r >= 0;
  }

  enum class WayBack { Refused, NoFrame, Reached };

  // One way back to the start (see StartOver), with `cur` holding the first
  // frame it reaches. Refused leaves the decoding state as it was.
  WayBack TryWayBack(int way) {
    const bool byteSeek = way == kWaysBack - 1;
    if (byteSeek && (fmt->iformat->flags & AVFMT_NO_BYTE_SEEK)) return WayBack::Refused;
    ++seeks;
    runStart = RunStart::WayBack;
    runFrom = way;
    const int64_t farBack = SatAdd(firstPts, -std::max<int64_t>(frameDur * 64, 1));
    int r;
    switch (way) {
      case 0:
        r = av_seek_frame(fmt, vs, firstPts, AVSEEK_FLAG_BACKWARD);
        break;
      case 1:
        r = av_seek_frame(fmt, vs, farBack, AVSEEK_FLAG_BACKWARD);
        break;
      case 2:
        r = avformat_seek_file(fmt, vs, INT64_MIN, INT64_MIN, firstPts, 0);
        break;
      default:
        r = av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE);
        break;
    }
    // A decoder flushed after damaged data is not the one the open had: it
    // keeps stream parameters it has seen since (a later sequence header
    // makes a first picture decodable that was not) and conceals from
    // whatever its buffers last held. The start is found with a fresh one,
    // so it gives what the open gave. (Kept when no new one can be made.)
    if (AVCodecContext* fresh = NewDecoder()) {
      avcodec_free_context(&dec);
      dec = fresh;
    }
    ResetDecodeState();
    if (r < 0) return WayBack::NoFrame;
    fromFileStart = byteSeek;
    if (!DecodeNext(cur, &curPts)) return WayBack::NoFrame;
    haveCur = true;
    return WayBack::Reached;
  }

  // Back to the first frame, with `cur` holding it. A timestamp seek to the
  // first frame's own time can land further on (program streams), so each
  // way back is checked by the frame it gives, and the next way tried.
  bool StartOver() {
    int best = -1;
    int64_t bestPts = INT64_MAX;
    bool holdingBest = false;  // `cur` is the best frame, the decoder just after it
    for (int way = 0; way < kWaysBack; ++way) {
      WayBack w = TryWayBack(way);
      if (w == WayBack::Refused) continue;
      holdingBest = false;
      if (w == WayBack::NoFrame) continue;
      if (curPts <= firstPts) return true;
      if (curPts <= bestPts) {
        best = way;
        bestPts = curPts;
        holdingBest = true;
      }
    }
    // No way reached the very first frame: the earliest frame reached stands
    // in, whichever way reached it. A later way that failed must not throw it
    // away (a damaged MP4 index, and MP4 refuses the byte seek).
    if (best < 0) return false;
    return holdingBest || TryWayBack(best) == WayBack::Reached;
  }

  // Moves `cur` forward to the last frame at or before `target`.
  void Advance(int64_t target) {
    for (;;) {
      if (!haveNext) {
        if (!DecodeNext(next, &nextPts)) return;
        haveNext = true;
        nextAfterGap = lastAfterGap;
      }
      if (nextPts > target) return;
      std::swap(cur, next);
      curPts = nextPts;
      haveNext = false;
    }
  }

  // Seeks and decodes so that `cur` is the frame shown at `target`.
  bool SeekAndFind(int64_t target) {
    int64_t back =
        std::max<int64_t>(av_rescale_q(kForwardWindowHns, kHns, st->time_base), 2 * frameDur);
    for (int attempt = 0; attempt < kSeekTries; ++attempt) {
      int64_t from = SatAdd(target, attempt == 0 ? 0 : -back);
      bool fromStart = attempt == kSeekTries - 1 || from <= firstPts;
      if (attempt > 0) back = back > INT64_MAX / 2 ? INT64_MAX : back * 2;
      if (fromStart) {
        if (!StartOver()) return false;
        Advance(target);
        return true;
      }
      if (!SeekTo(from) || !DecodeNext(cur, &curPts)) continue;  // may land past the last frame
      haveCur = true;
      // Landed after the target: a seek can overshoot (non-key packets in a
      // program stream, inexact indexes). Go further back.
      if (curPts > target) {
        haveCur = false;
        continue;
      }
      Advance(target);
      // Lost packets after `cur`: starting further back passes them again.
      return !LossHides(target);
    }
    return false;
  }

  // Decodes the current run again from where it began, every frame this
  // time, on to `target`: what the captures on it would have found without
  // skipping. The open's run is begun again by the way back to the start.
  // Where the same start no longer reaches the target, a seek finds it.
  bool RunAgain(int64_t target) {
    bool reached = false;
    switch (runStart) {
      case RunStart::Seek:
        if (SeekTo(runFrom) && DecodeNext(cur, &curPts)) reached = haveCur = curPts <= target;
        break;
      case RunStart::WayBack:
        reached = TryWayBack(int(runFrom)) == WayBack::Reached && curPts <= target;
        break;
      case RunStart::Open:
        reached = StartOver() && curPts <= target;
        break;
    }
    if (!reached) return SeekAndFind(target);
    Advance(target);
    return true;
  }

  // True when `target` is best reached by decoding on from `cur`.
  bool ForwardIsCheaper(int64_t target) const {
    if (alwaysSeek) return false;
    if (av_rescale_q(SatAdd(target, -curPts), st->time_base, kHns) <= kForwardWindowHns)
      return true;
    // When the keyframe a seek would land on is not after the current
    // frame, a seek only decodes again what is decoded already.
    int e = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
    if (e < 0) return false;
    const AVIndexEntry* entry = avformat_index_get_entry(st, e);
    return entry && entry->timestamp <= curPts;
  }

  // A converter for pictures like `f`, made anew only when their size or
  // format changes. Bit-exact with accurate rounding: only so do the plain
  // and the SIMD paths give the same pixels. Large pictures are converted in
  // bands on several threads; each output row comes out the same whichever
  // thread makes it.
  // How a picture's Y'CbCr is read, the same on both conversion paths.
  static bool FullRange(const AVFrame* f) {
    return f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
           f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P ||
           f->format == AV_PIX_FMT_YUVJ440P || f->format == AV_PIX_FMT_YUVJ411P;
  }
  // Unmarked pictures: BT.709 from HD sizes up, as players assume.
  static bool Bt709(const AVFrame* f) {
    return f->colorspace == AVCOL_SPC_BT709 ||
           (f->colorspace == AVCOL_SPC_UNSPECIFIED && f->height >= 720);
  }

  bool SetUpConverter(const AVFrame* f) {
    const int cs = (Bt709(f) ? 2 : 0) | (FullRange(f) ? 1 : 0);
    if (sws && f->width == swsW && f->height == swsH && f->format == swsFmt && cs == swsCs)
      return true;
    sws_freeContext(sws);
    sws = sws_alloc_context();
    if (!sws) return false;
    av_opt_set_int(sws, "srcw", f->width, 0);
    av_opt_set_int(sws, "srch", f->height, 0);
    av_opt_set_int(sws, "src_format", f->format, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, 0);
    av_opt_set_int(sws, "threads", converterThreads, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
      sws_freeContext(sws);
      sws = nullptr;
      return false;
    }
    // swscale reads every Y'CbCr picture as BT.601 unless told: give it the
    // matrix and range our own converter would use, so the colours do not
    // depend on the picture's sampling or bit depth.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3) {
      const int* table = sws_getCoefficients(Bt709(f) ? SWS_CS_ITU709 : SWS_CS_ITU601);
      // Refused, it keeps its own reading: a picture, if not the same colours.
      sws_setColorspaceDetails(sws, table, FullRange(f) ? 1 : 0,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    swsCs = cs;
    swsW = f->width;
    swsH = f->height;
    swsFmt = f->format;
    return true;
  }

  bool Convert(const AVFrame* f, uint8_t* out) {
    // The common case, 8-bit 4:2:0 at the open size, by our own integer
    // conversion: three times faster than swscale's bit-exact path.
    if ((f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) &&
        f->width == width && f->height == height) {
      const YuvPlanes planes{f->data[0],     f->data[1],     f->data[2],
                             f->linesize[0], f->linesize[1], f->linesize[2]};
      const YuvMatrix matrix = Bt709(f) ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
      if (placed)
        ConvertYuv420Placed(planes, width, height, FullRange(f), matrix, place, out);
      else
        ConvertYuv420Rows(planes, width, height, FullRange(f), matrix, 0, height, out);
      return true;
    }
    if (!SetUpConverter(f)) return false;
    const int stride = width * 4;
    // A picture to be turned or mirrored is written as coded, top row first,
    // and placed in one more pass.
    if (placed) turning.resize(size_t(stride) * height);
    uint8_t* target = placed ? turning.data() : out;
    av_frame_unref(dst);
    dst->format = AV_PIX_FMT_BGRA;
    dst->width = width;
    dst->height = height;
    // The frame interface wants a counted buffer: one over the caller's
    // memory that frees nothing.
    dst->buf[0] = av_buffer_create(
        target, size_t(stride) * height, [](void*, uint8_t*) {}, nullptr, 0);
    if (!dst->buf[0]) return false;
    // A negative stride from the last row writes the rows bottom-up in the
    // same pass; exactly width x height x 4 bytes.
    dst->data[0] = placed ? target : out + int64_t(height - 1) * stride;
    dst->linesize[0] = placed ? stride : -stride;
    int r = sws_scale_frame(sws, dst, f);
    av_frame_unref(dst);
    if (r >= 0 && placed) PlacePixels(turning.data(), stride, width, 0, height, place, out);
    return r >= 0;
  }

  // No more schedule. Frames passed over in this run of decoding because no
  // scheduled time showed them may be shown at the times asked for now: the
  // next capture finds its frame afresh.
  void LeaveSchedule() {
    skipper.SetSchedule(nullptr);
    schedule.clear();
    if (skipper.ReliedOnSchedule()) haveCur = haveNext = false;
  }

  int32_t Capture(int64_t target, uint8_t* out) {
    if (!out) return kFail;
    if (CancelRequested()) return Failed(out);
    target = std::max(target, firstPts);
    if (!schedule.empty() && !std::binary_search(schedule.begin(), schedule.end(), target))
      LeaveSchedule();
    bool ready = haveCur && curPts <= target && ((haveNext && nextPts > target) || drained) &&
                 !LossHides(target);
    if (!ready) {
      skipTarget = target;
      if (haveCur && curPts <= target && ForwardIsCheaper(target)) {
        Advance(target);
        // Decoding on ran into lost packets: a seek may land past them.
        if (LossHides(target) && !SeekAndFind(target)) haveCur = false;
      } else if (!SeekAndFind(target)) {
        haveCur = false;
      }
      skipTarget = AV_NOPTS_VALUE;
      // Frames were passed over on a run of decoding that then broke the
      // rules the skipping relies on: run again the plain way (the skipping
      // has stopped for good).
      if (skipper.NeedsRedo()) {
        skipper.RedoDone();
        if (!RunAgain(target)) haveCur = false;
      }
    }
    if (CancelRequested()) {
      // Decoding was cut short, wherever it was: the next capture seeks
      // afresh instead of taking the frames reached for the movie's.
      haveCur = haveNext = false;
      return Failed(out);
    }
    if (!haveCur || LossHides(target) || InDoubt(target) || InDoubt(curPts) || Concealed(cur) ||
        !Convert(cur, out))
      return Failed(out);
    return 0;
  }

  bool InDoubt(int64_t t) const {
    auto after = std::upper_bound(doubtful.begin(), doubtful.end(), t,
                                  [](int64_t v, const TimeSpan& s) { return v < s.from; });
    return after != doubtful.begin() && t < std::prev(after)->to;
  }

  // The stretches of time the composition offsets leave in doubt, in the
  // stream's time: the frames' times as FFmpeg gives them (decoding time
  // from the index, shifted back, plus the offset) checked against each
  // other. Only where the index lists each frame of the table once, in its
  // order (an edit list that leaves frames out or repeats them does not).
  // False when the table's counts do not add up to the frames and its
  // offsets reorder them: from some unknown frame on, each frame would be
  // shown at another frame's time.
  bool FindDoubtfulTimes() {
    if (!indexInOrder) return true;
    const int n = avformat_index_get_entries_count(st);
    CompositionTable table;
    if (n <= 0 || !ReadCompositionTable(path, st->id, uint64_t(n), &table)) return true;
    if (table.reorders && table.counted != table.offset.size()) return false;
    if (size_t(n) != table.offset.size()) return true;
    // The shift the first packet read was given is the one every packet is.
    int64_t shift = table.dtsShift;
    if (sawKeyPacket && keyPacketPts != AV_NOPTS_VALUE && keyPacketDts != AV_NOPTS_VALUE) {
      const int e =
          av_index_search_timestamp(st, keyPacketDts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
      const AVIndexEntry* entry = e >= 0 ? avformat_index_get_entry(st, e) : nullptr;
      if (entry && entry->timestamp == keyPacketDts && size_t(e) < table.listed)
        shift = SatSub(SatSub(keyPacketPts, keyPacketDts), table.offset[size_t(e)]);
    }
    std::vector<int64_t> present(static_cast<size_t>(n));
    std::vector<uint8_t> key(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(st, i);
      if (!e || e->timestamp == AV_NOPTS_VALUE) return true;
      // Past the table's end FFmpeg gives the decoding time itself.
      present[size_t(i)] = size_t(i) < table.listed
                               ? SatAdd(SatAdd(e->timestamp, shift), table.offset[size_t(i)])
                               : e->timestamp;
      key[size_t(i)] = (e->flags & AVINDEX_KEYFRAME) ? 1 : 0;
    }
    doubtful = ContradictedSpans(present, key, frameDur);
    times.TrustPts();
    return true;
  }

  // Nothing decodable reached: defined pixels and a failure.
  int32_t Failed(uint8_t* out) const {
    std::memset(out, 0, size_t(width) * height * 4);
    return kFail;
  }

  // False when the index the header gave contradicts itself, so that it
  // places no frame at its time: entries whose times do not rise (frames
  // given no duration share one time), or that span far more than the
  // stream's own duration (a frame lasting days in a short movie). Notes an
  // index that ends well before that duration (see indexEndsShort).
  // MP4 and QuickTime only: other indexes are the demuxer's own count of
  // the frames (AVI) or list keyframes only.
  bool IndexIsConsistent() {
    if (!indexInOrder) return true;
    const int n = avformat_index_get_entries_count(st);
    int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    for (int i = 0; i < n; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(st, i);
      // Frames an edit list leaves out are no part of the timeline.
      if (!e || e->timestamp == AV_NOPTS_VALUE || (e->flags & AVINDEX_DISCARD_FRAME)) continue;
      if (last != AV_NOPTS_VALUE && e->timestamp <= last) return false;
      if (first == AV_NOPTS_VALUE) first = e->timestamp;
      last = e->timestamp;
    }
    if (first == AV_NOPTS_VALUE || st->duration == AV_NOPTS_VALUE || st->duration <= 0) return true;
    if (SatSub(last, first) > SatAdd(st->duration, st->duration)) return false;
    // One frame longer than the whole stream: a rate made from a damaged
    // duration, which would stretch the first frame over every time.
    if (frameDur > st->duration) return false;
    // Fewer entries than frames, and the last well before the end: the rest
    // of the index is missing. (An edit list that trims the end shortens the
    // duration as well.)
    indexEndsShort = st->nb_frames > n && SatAdd(last, 2 * frameDur) < SatAdd(first, st->duration);
    return true;
  }

  // MP4 and QuickTime give presentation times by composition offsets; FFmpeg
  // drops the whole table for one offset out of range. A stream whose
  // decoder reorders frames then gets decoding times for presentation times,
  // each frame out of place. True when that is so: a second look at the file
  // finds no offset in its first packets, and their frames come out of the
  // decoder in an order their times contradict. Only looked at when the
  // decoder reorders and (H.264) the header saw no reordering in the offsets.
  bool CompositionMissing() const {
    constexpr int kPackets = 64;
    if (!indexInOrder || st->codecpar->video_delay <= 0) return false;
    if (st->codecpar->codec_id == AV_CODEC_ID_H264 && size_t(vs) < headerVideoDelay.size() &&
        headerVideoDelay[size_t(vs)] > 0)
      return false;
    AVFormatContext* opened = nullptr;
    ReadGuard ownGuard;
    ownGuard.budget = guard.budget;
    if (!OpenFileInput(path, &opened, &ownGuard)) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> f(
        opened, [](AVFormatContext* c) { avformat_close_input(&c); });
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> d(
        NewDecoder(), [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> p(av_packet_alloc(),
                                                     [](AVPacket* q) { av_packet_free(&q); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* q) { av_frame_free(&q); });
    if (!d || !p || !frame || unsigned(vs) >= f->nb_streams) return false;
    for (unsigned i = 0; i < f->nb_streams; ++i)
      if (int(i) != vs) f->streams[i]->discard = AVDISCARD_ALL;
    int64_t lastOut = AV_NOPTS_VALUE;
    bool flushed = false;
    for (int sent = 0;;) {
      int r = avcodec_receive_frame(d.get(), frame.get());
      if (r == 0) {
        const int64_t t = frame->pts;
        av_frame_unref(frame.get());
        if (t != AV_NOPTS_VALUE && lastOut != AV_NOPTS_VALUE && t < lastOut) return true;
        if (t != AV_NOPTS_VALUE) lastOut = t;
        continue;
      }
      if (r != AVERROR(EAGAIN) || flushed) return false;
      if (sent >= kPackets || av_read_frame(f.get(), p.get()) < 0) {
        avcodec_send_packet(d.get(), nullptr);
        flushed = true;
        continue;
      }
      if (p->stream_index == vs) {
        ++sent;
        if (p->pts != p->dts) return false;  // offsets there
        avcodec_send_packet(d.get(), p.get());
      }
      av_packet_unref(p.get());
    }
  }

  // Matroska reads its index (the cues) only at the first seek. A second,
  // header-only look at the file, sought once, gets it without moving the
  // decoding. Without cues that seek finds at most the first keyframe by
  // reading: fewer than two entries are no index.
  std::vector<int64_t> DeferredIndexTimes() const {
    AVFormatContext* opened = nullptr;
    ReadGuard ownGuard;
    ownGuard.budget = guard.budget;
    if (!OpenFileInput(path, &opened, &ownGuard)) return {};
    // Closed also when making the list throws.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> f(
        opened, [](AVFormatContext* c) { avformat_close_input(&c); });
    std::vector<int64_t> ts;
    if (unsigned(vs) < f->nb_streams &&
        f->streams[vs]->codecpar->codec_id == st->codecpar->codec_id &&
        av_cmp_q(f->streams[vs]->time_base, st->time_base) == 0 &&
        av_seek_frame(f.get(), vs, 0, AVSEEK_FLAG_BACKWARD) >= 0)
      ts = KeyEntryTimes(f->streams[vs]);
    if (ts.size() < 2) ts.clear();
    return ts;
  }

  std::vector<int64_t> MakeKeyframeTimesMs() const {
    std::vector<int64_t> ts;
    if (size_t(vs) < headerIndexEntries.size() && headerIndexEntries[size_t(vs)] > 0)
      ts = KeyEntryTimes(st);  // an index the file holds (MP4, QuickTime, AVI)
    else if (std::strncmp(fmt->iformat->name, "matroska", 8) == 0)
      ts = DeferredIndexTimes();
    if (ts.empty() || !sawKeyPacket) return {};
    // The index lists the first keyframe read under its presentation time or
    // its decoding time; which one tells how every entry is read.
    auto listed = [&](int64_t t) {
      return t != AV_NOPTS_VALUE && std::binary_search(ts.begin(), ts.end(), t);
    };
    int64_t shift = 0;  // from an entry to the keyframe's presentation time
    if (!listed(keyPacketPts)) {
      if (!listed(keyPacketDts)) return {};
      // By decoding time: a keyframe is shown `pts - dts` after it, the same
      // for each, unless frames decoded after it are shown before it (open
      // GOPs: MPEG-4 Visual or HEVC with reordering). H.264 keyframes are IDR
      // pictures, which nothing after them precedes.
      if (st->codecpar->video_delay > 0 && st->codecpar->codec_id != AV_CODEC_ID_H264) return {};
      // Without a presentation time of its own (AVI), a frame gets one from
      // the decoding time of a later packet: the first keyframe read, the
      // first frame, is shown at the movie's start.
      shift = SatSub(keyPacketPts != AV_NOPTS_VALUE ? keyPacketPts : origin, keyPacketDts);
    }
    // Rounded up: the capture at the listed time shows the keyframe, not the
    // frame before it.
    constexpr int64_t kMaxMs = kFarHns / 10000;
    std::vector<int64_t> ms;
    for (int64_t t : ts) {
      const int64_t rel = SatSub(SatAdd(t, shift), origin);
      if (rel < 0) continue;  // before the first frame: no time shows it
      const int64_t m = av_rescale_q_rnd(rel, st->time_base, AVRational{1, 1000},
                                         AVRounding(AV_ROUND_UP | AV_ROUND_PASS_MINMAX));
      if (m < 0 || m > kMaxMs) break;  // past any movie: a damaged index
      if (ms.empty() || m > ms.back()) ms.push_back(m);
    }
    return ms;
  }

  int64_t TargetForHns(int64_t hns) const {
    // Far beyond any movie either way, and small enough that no time base
    // can overflow the rescale.
    hns = std::clamp<int64_t>(hns, -kFarHns, kFarHns);
    int64_t rel = av_rescale_q_rnd(hns, kHns, st->time_base,
                                   AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    return SatAdd(origin, rel);
  }
};

MediaPipeline::MediaPipeline() : m_(std::make_unique<Impl>()) {}
MediaPipeline::~MediaPipeline() = default;

int32_t MediaPipeline::Open(const std::string& path) {
  // FFmpeg's log goes to the host's stderr: a GUI has nobody reading it and a
  // command-line tool prints its own one-line errors. Failures come back as
  // statuses instead.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  Impl& m = *m_;
  if (CancelRequested() || !OpenFileInput(path, &m.fmt, &m.guard)) return kFail;
  m.path = path;
  for (unsigned i = 0; i < m.fmt->nb_streams; ++i)
    m.headerIndexEntries.push_back(avformat_index_get_entries_count(m.fmt->streams[i]));
  for (unsigned i = 0; i < m.fmt->nb_streams; ++i)
    m.headerVideoDelay.push_back(m.fmt->streams[i]->codecpar->video_delay);
  avformat_find_stream_info(m.fmt, nullptr);
  // The look at the first packets may have been stopped in damage; the
  // decoding reads them again from where it began, with a budget of its own.
  m.guard.NewCall();

  const AVCodec* codec = nullptr;
  m.vs = av_find_best_stream(m.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (m.vs < 0 || !codec || (m.fmt->streams[m.vs]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    m.vs = -1;
    for (unsigned i = 0; i < m.fmt->nb_streams; ++i) {
      AVStream* s = m.fmt->streams[i];
      if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
          (s->disposition & AV_DISPOSITION_ATTACHED_PIC))
        continue;
      if ((codec = avcodec_find_decoder(s->codecpar->codec_id))) {
        m.vs = int(i);
        break;
      }
    }
  }
  if (m.vs < 0) return kFail;
  m.st = m.fmt->streams[m.vs];
  for (unsigned i = 0; i < m.fmt->nb_streams; ++i)
    if (int(i) != m.vs) m.fmt->streams[i]->discard = AVDISCARD_ALL;
  if (m.st->time_base.num <= 0 || m.st->time_base.den <= 0) return kFail;

  m.codec = codec;
  const AVCodecID id = m.st->codecpar->codec_id;
  m.checkSps = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
  m.nalCodec = id == AV_CODEC_ID_HEVC ? NalCodec::Hevc : NalCodec::H264;
  if (m.decodeEveryFrame || !SkipsNonRefFrames(id) ||
      (m.checkSps &&
       !ExtradataLetsSkip(m.nalCodec, m.st->codecpar->extradata,
                          size_t(std::max(m.st->codecpar->extradata_size, 0)), &m.nalFraming)))
    m.skipper.Stop();
  m.decoderThreads =
      m.threads > 0 ? m.threads : DecoderThreads(m.st->codecpar->width, m.st->codecpar->height);
  m.dec = m.NewDecoder();
  m.pkt = av_packet_alloc();
  m.cur = av_frame_alloc();
  m.next = av_frame_alloc();
  m.dst = av_frame_alloc();
  if (!m.dec || !m.pkt || !m.cur || !m.next || !m.dst) return kFail;

  AVRational rate = m.st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = m.st->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) m.fps = rate;
  m.frameDur = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(m.fps), m.st->time_base));
  // Large pictures take more bytes a frame; the size the header gives
  // serves until the first frame gives the real one.
  m.guard.budget = ReadBudgetFor(m.st->codecpar->width, m.st->codecpar->height);
  m.origin = m.st->start_time != AV_NOPTS_VALUE ? m.st->start_time : 0;
  m.indexInOrder = std::strncmp(m.fmt->iformat->name, "mov", 3) == 0 &&
                   size_t(m.vs) < m.headerIndexEntries.size() &&
                   m.headerIndexEntries[size_t(m.vs)] > 0;
  // A timeline that cannot be trusted refuses the movie: every capture
  // would be a frame from some other time.
  if (!m.IndexIsConsistent() || m.CompositionMissing()) return kFail;

  // The first frame fixes the picture size and proves the video decodable.
  if (!m.DecodeNext(m.cur, &m.curPts)) return kFail;
  m.haveCur = true;
  m.firstPts = m.curPts;
  if (!m.FindDoubtfulTimes()) return kFail;
  // Movie time 0 is the first frame: a decoder delay (B-frames in AVI) or a
  // late start (MPEG program streams) must not shift every frame.
  m.origin = m.firstPts;
  m.width = m.cur->width;
  m.height = m.cur->height;
  m.guard.budget = ReadBudgetFor(m.width, m.height);
  if (m.width <= 0 || m.height <= 0 || m.width > kMaxSide || m.height > kMaxSide ||
      int64_t(m.width) * m.height * 4 > kMaxFrameBytes)
    return kFail;
  const Upright upright = UprightOf(m.st);
  const bool sidesSwap = upright.quarterTurns % 2 != 0;
  m.frameWidth = sidesSwap ? m.height : m.width;
  m.frameHeight = sidesSwap ? m.width : m.height;
  m.placed = upright.quarterTurns != 0 || upright.flipRows;
  m.place = UprightPlacement(m.width, m.height, upright.quarterTurns, upright.flipRows);
  // Square pixels: the width scaled by the pixel shape, rounded to the
  // nearest; a shape unknown, square or past belief keeps the coded width.
  int64_t shownWidth = m.width;
  const AVRational sar = av_guess_sample_aspect_ratio(m.fmt, m.st, m.cur);
  if (sar.num > 0 && sar.den > 0) {
    const int64_t w = (int64_t(m.width) * sar.num * 2 + sar.den) / (int64_t(sar.den) * 2);
    if (w >= 1 && w <= kMaxDisplaySide) shownWidth = w;
  }
  m.displayWidth = int(sidesSwap ? m.height : shownWidth);
  m.displayHeight = int(sidesSwap ? shownWidth : m.height);
  m.converterThreads = m.dec->thread_count;
  // The decoded pictures cannot be turned into 32-bit frames.
  if (!m.SetUpConverter(m.cur)) return -1;

  if (m.st->duration != AV_NOPTS_VALUE && m.st->duration > 0)
    m.durationHns = av_rescale_q(m.st->duration, m.st->time_base, kHns);
  else if (m.fmt->duration != AV_NOPTS_VALUE && m.fmt->duration > 0)
    m.durationHns = av_rescale_q(m.fmt->duration, AVRational{1, AV_TIME_BASE}, kHns);
  // A length past any movie (a damaged header; millions of years overflow
  // the rescale to a negative number) is unknown.
  if (m.durationHns < 0 || m.durationHns > kFarHns) m.durationHns = 0;
  if (m.st->nb_frames > 0)
    m.frameCount = m.st->nb_frames;
  else if (m.durationHns > 0)
    m.frameCount = av_rescale_q_rnd(m.durationHns, kHns, av_inv_q(m.fps), AV_ROUND_NEAR_INF);
  // No more frames than the index lists (a damaged count in the timing
  // table claims billions).
  if (m.indexInOrder && !m.indexEndsShort)
    m.frameCount = std::min<int64_t>(m.frameCount, avformat_index_get_entries_count(m.st));
  // A cancel may have cut the reading short anywhere above.
  return CancelRequested() ? kFail : 0;
}

int32_t MediaPipeline::Width() const { return m_->frameWidth; }
int32_t MediaPipeline::Height() const { return m_->frameHeight; }
int32_t MediaPipeline::DisplayWidth() const { return m_->displayWidth; }
int32_t MediaPipeline::DisplayHeight() const { return m_->displayHeight; }
int64_t MediaPipeline::DurationHns() const { return m_->durationHns; }
int64_t MediaPipeline::FrameCount() const { return m_->frameCount; }

int32_t MediaPipeline::CaptureAtTime(int64_t hns, uint8_t* out) {
  if (!out || !m_->st) return kFail;
  m_->guard.NewCall();
  return m_->Capture(m_->TargetForHns(hns), out);
}

int32_t MediaPipeline::CaptureFrame(int64_t frameNumber, uint8_t* out) {
  if (!out || !m_->st) return kFail;
  // Frame n is asked for at the middle of its slot, so timestamps rounded a
  // tick either way still pick it.
  frameNumber = std::clamp<int64_t>(frameNumber, 0, kFarFrames);
  m_->guard.NewCall();
  int64_t rel =
      av_rescale_q_rnd(2 * frameNumber + 1, av_mul_q(av_inv_q(m_->fps), AVRational{1, 2}),
                       m_->st->time_base, AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
  return m_->Capture(SatAdd(m_->origin, rel), out);
}

const std::vector<int64_t>& MediaPipeline::KeyframeTimesMs() {
  Impl& m = *m_;
  if (!m.keyframesMade && m.st) {
    m.keyframesMs = m.MakeKeyframeTimesMs();
    // A list a cancel cut short is made again at the next call.
    m.keyframesMade = !CancelRequested();
    if (!m.keyframesMade) m.keyframesMs.clear();
  }
  return m.keyframesMs;
}

const std::vector<MediaPipeline::PacketSize>& MediaPipeline::PacketSizes() {
  Impl& m = *m_;
  if (m.packetsMade || !m.st) return m.packets;
  m.packetsMade = true;
  if (size_t(m.vs) >= m.headerIndexEntries.size() || m.headerIndexEntries[size_t(m.vs)] <= 0)
    return m.packets;
  constexpr int64_t kMaxMs = kFarHns / 10000;
  const int n = avformat_index_get_entries_count(m.st);
  m.packets.reserve(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(m.st, i);
    if (!e || (e->flags & AVINDEX_KEYFRAME) || e->timestamp == AV_NOPTS_VALUE || e->size <= 0)
      continue;
    const int64_t rel = std::max<int64_t>(0, SatSub(e->timestamp, m.origin));
    const int64_t ms = av_rescale_q_rnd(rel, m.st->time_base, AVRational{1, 1000},
                                        AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    if (ms < 0 || ms > kMaxMs) break;  // past any movie: a damaged index
    m.packets.push_back({ms, int64_t(e->size)});
  }
  return m.packets;
}

bool MediaPipeline::SetSchedule(const std::vector<int64_t>& hns) {
  Impl& m = *m_;
  m.LeaveSchedule();
  if (!m.st) return false;
  // Made before it is set: an allocation failing leaves no schedule.
  std::vector<int64_t> targets;
  targets.reserve(hns.size());
  for (int64_t t : hns) targets.push_back(std::max(m.TargetForHns(t), m.firstPts));
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  m.schedule = std::move(targets);
  if (!m.schedule.empty()) m.skipper.SetSchedule(&m.schedule);
  return true;
}

bool MediaPipeline::HasSchedule() const { return !m_->schedule.empty(); }

void MediaPipeline::SetAlwaysSeek(bool on) { m_->alwaysSeek = on; }
void MediaPipeline::SetDecodeEveryFrame(bool on) { m_->decodeEveryFrame = on; }
int64_t MediaPipeline::PassedOverFrameCount() const { return m_->skipper.PassedOver(); }
void MediaPipeline::SetThreads(int threads) { m_->threads = std::max(0, threads); }
int64_t MediaPipeline::SeekCount() const { return m_->seeks; }
int64_t MediaPipeline::DecodedFrameCount() const { return m_->decoded; }
int64_t MediaPipeline::BytesRead() const { return m_->guard.BytesRead(); }
int64_t MediaPipeline::BytesWithoutFrameBound() const { return m_->guard.budget; }
int64_t MediaPipeline::ReadStopCount() const { return m_->guard.stops; }
void MediaPipeline::CancelAll(bool on) { g_CancelAll.store(on, std::memory_order_relaxed); }

}  // namespace framewell
