#include "cli/CliMain.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "caption/CaptionPainter.h"
#include "cli/CliArgs.h"
#include "cli/CliMessages.h"
#include "cli/Movie.h"
#include "cli/ProgressBar.h"
#include "cli/StillImage.h"
#include "engine/ExportChoices.h"
#include "engine/ExportCore.h"
#include "engine/ExportProgress.h"
#include "engine/LoopFinder.h"
#include "engine/SeamlessExport.h"
#include "engine/StillExport.h"
#include "engine/TimeText.h"

#ifndef FLICKERLOOM_VERSION
#define FLICKERLOOM_VERSION "0"
#endif

namespace flickerloom::cli {
namespace {

constexpr const char* kProgram = "flickerloom-cli";

void Error(const std::string& message) {
  // One line: the writer's fixed texts carry a line break of their own.
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// "h:mm:ss" as the window shows times: milliseconds dropped, hours unwrapped.
std::string TimeText(int64_t ms) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
  return buf;
}

// Writing over the movie being read would destroy it mid-export.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The signal that asked for the cancel (Ctrl-C, or a polite kill/hang-up).
volatile sig_atomic_t g_CancelSignal = 0;

// The movie library's CancelCalls, once it is loaded (null before, or when
// the library lacks it).
std::atomic<FramewellBinding::CancelCallsFn> g_CancelCalls{nullptr};
static_assert(std::atomic<FramewellBinding::CancelCallsFn>::is_always_lock_free);

extern "C" void OnCancelSignal(int sig) {
  // Lock-free atomic stores: safe in a signal handler. The export looks at
  // the flag once per frame and ends on its own, so the file stays whole.
  g_CancelSignal = sig;
  g_WantKill.store(true);
  // A call into the movie library may take long (a slow disk, a network
  // file system): the library's own flag ends it at its next read, so the
  // export sees the cancel within milliseconds. The frame it was fetching
  // is not the movie's and is not written.
  if (FramewellBinding::CancelCallsFn cancel = g_CancelCalls.load()) cancel(1);
}

// The library is loaded: the handler may end its calls from now on.
void LibraryLoaded(FramewellBinding::CancelCallsFn cancel) {
  g_CancelCalls.store(cancel);
  // A signal that came before found nothing to call.
  if (cancel && g_CancelSignal) cancel(1);
}

// The command was cut short by a signal: says so; the signal's status.
int CancelledNow();

// Opens the movie of a command that writes a file; false after the message
// (none when a cancel ended the open).
bool OpenForOutput(const Options& o, Movie& movie) {
  std::string error;
  if (!movie.Open(o.movie, &error, LibraryLoaded)) {
    // A cancel makes the open fail: that is no fault of the movie.
    if (!g_CancelSignal) Error(error);
    return false;
  }
  if (SameFile(o.movie, o.output)) {
    Error(CliMessageText(CliMessage::MovieIsOutput, {.file = o.output}));
    return false;
  }
  return true;
}

void CatchCancelSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnCancelSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int Info(const Options& o) {
  Movie movie;
  std::string error;
  if (!movie.Open(o.movie, &error, LibraryLoaded)) {
    if (g_CancelSignal) return CancelledNow();
    Error(error);
    return kExitFailure;
  }
  std::printf("file:     %s\n", o.movie.c_str());
  std::printf("width:    %d\n", movie.Width());
  std::printf("height:   %d\n", movie.Height());
  // As a player shows it: wider or taller than the frames when its pixels
  // are not square.
  std::printf("display:  %dx%d\n", movie.DisplayWidth(), movie.DisplayHeight());
  if (movie.DurationMS64() >= 0)
    std::printf("duration: %lld ms (%s)\n", static_cast<long long>(movie.DurationMS64()),
                TimeText(movie.DurationMS64()).c_str());
  else
    std::printf("duration: unknown\n");
  int64_t frames = movie.CountFrames();
  if (frames >= 0)
    std::printf("frames:   %lld\n", static_cast<long long>(frames));
  else
    std::printf("frames:   unknown\n");
  // From the container's index; MPEG streams, for one, have none to read.
  const std::vector<int64_t> keyframes = movie.KeyFrameTimes();
  if (!keyframes.empty())
    std::printf("keyframes: %zu\n", keyframes.size());
  else
    std::printf("keyframes: unknown\n");
  // The keyframes may have been asked for while a cancel ended the reading.
  if (g_CancelSignal) return CancelledNow();
  return kExitOk;
}

// Resets the shared progress and catches the cancel signals before a run.
void StartRun() {
  g_Percent = 0;
  g_Step = 1;
  g_Finished = false;
  // A signal that came before this run (after the loop search of --seamless,
  // say) cancels it too.
  g_WantKill = g_CancelSignal != 0;
  CatchCancelSignals();
}

// A progress bar of `total` frames on stderr when it is a terminal and the
// command is not quiet; else none.
std::unique_ptr<ProgressBar> BarFor(const Options& o, int64_t total) {
  if (o.quiet || !isatty(STDERR_FILENO)) return nullptr;
  return std::make_unique<ProgressBar>(static_cast<int>(total), 1, STDERR_FILENO);
}

// Runs `work` beside this thread, which only draws the bar (when there is
// one) until the work is done; `poll(bar)` runs before each redraw and once
// after the work, and may end the bar and start another.
template <typename Work, typename Poll>
auto RunWithBar(const Options& o, int64_t total, Work work, Poll poll) {
  std::unique_ptr<ProgressBar> bar = BarFor(o, total);
  auto running = std::async(std::launch::async, work);
  while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    poll(bar);
    if (bar) bar->Update();
  }
  auto result = running.get();
  poll(bar);
  if (bar) bar->Finish();
  return result;
}

template <typename Work>
auto RunWithBar(const Options& o, int64_t total, Work work) {
  return RunWithBar(o, total, work, [](std::unique_ptr<ProgressBar>&) {});
}

// The shell's figure for a signal: 130 for Ctrl-C.
int CancelStatus() { return g_CancelSignal ? 128 + g_CancelSignal : kExitCancelled; }

int CancelledNow() {
  Error(CliMessageText(CliMessage::Cancelled));
  return CancelStatus();
}

// A caption needs Qt's text rendering, made in *text for the command
// before the movie is opened, so that the fonts load while it opens.
void StartTextRendering(const Options& o, std::optional<caption::TextRendering>* text) {
  if (!o.caption.empty()) text->emplace();
}

// A caption's text must fit the GIF, which is known once the movie is open.
// kExitOk, or the status after the message.
int CheckCaption(const ExportChoices& c, const OutputSize& size) {
  if (c.caption.empty()) return kExitOk;
  if (CaptionPixelSize(c, size.height) > size.height) {
    Error("bad size " + std::to_string(c.caption_size) + " for --caption-size: the GIF is " +
          std::to_string(size.height) + " pixels high");
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
  }
  return kExitOk;
}

ChoicesSource SourceOf(Movie& movie) {
  ChoicesSource source;
  source.frames = [&movie](int32_t ms, uint8_t* frame) { return movie.FrameAt(ms, frame); };
  source.tell_schedule = [&movie](const std::vector<int64_t>& times_ms) {
    movie.TellSchedule(times_ms);
  };
  source.width = movie.Width();
  source.height = movie.Height();
  // 0 stands for the frames' own size.
  if (movie.DisplayWidth() != movie.Width() || movie.DisplayHeight() != movie.Height()) {
    source.display_width = movie.DisplayWidth();
    source.display_height = movie.DisplayHeight();
  }
  source.keyframes_ms = movie.KeyFrameTimes();
  source.end_ms = std::max<int64_t>(movie.DurationMS64(), 0);  // below 0: unknown
  movie.PacketSizes(&source.packet_ms, &source.packet_bytes);
  source.open_reader = [&movie] { return movie.OpenReader(); };
  source.paint_caption = caption::PaintCaption;
  return source;
}

// ---- find-loop and --seamless ----------------------------------------------

// Where the movie ends, for the loop finder; nullopt when its length is
// unknown.
std::optional<int32_t> MovieEnd(const Movie& movie) {
  const int64_t ms = movie.DurationMS64();
  if (ms <= 0) return std::nullopt;
  return int32_t(std::min<int64_t>(ms, INT32_MAX));
}

// find-loop's --fps rounding, said as export says it.
void SayRoundedFps(const Options& o) {
  if (o.fps <= 0) return;
  const FrameRateSnap snap = SnapFrameRate(o.fps);
  if (snap.rounded)
    Error(
        CliMessageText(CliMessage::FpsRounded,
                       {.fps = o.fps, .rate = FrameRateOfDelay(snap.delay), .delay = snap.delay}));
}

// False after the message when the search cannot run; a range that ends at
// the movie's end (not at a given --end) is named so.
bool LoopSearchUsable(const LoopSearch& search, bool atMovieEnd) {
  const LoopProblem problem = LoopProblemOf(search);
  if (problem == LoopProblem::None) return true;
  if (atMovieEnd &&
      (problem == LoopProblem::EndBeforeStart || problem == LoopProblem::RangeTooShort)) {
    Error("no loop of --min " + std::to_string(search.min_ms) + " ms fits between --start " +
          TimeTextMS(search.start_ms) + " and the movie's end at " + TimeTextMS(search.end_ms));
  } else {
    Error(LoopProblemText(problem, search));
  }
  return false;
}

LoopResult RunLoopSearch(const Options& o, Movie& movie, const LoopSearch& search) {
  StartRun();
  return RunWithBar(o, LoopFramesToRead(search), [&] {
    return FindLoops([&movie](int32_t ms, uint8_t* frame) { return movie.FrameAt(ms, frame); },
                     movie.Width(), movie.Height(), search, ProgressVars::Shared());
  });
}

int FindLoop(const Options& o) {
  Movie movie;
  std::string error;
  if (!movie.Open(o.movie, &error, LibraryLoaded)) {
    if (g_CancelSignal) return CancelledNow();
    Error(error);
    return kExitFailure;
  }
  SayRoundedFps(o);
  const std::optional<int32_t> movieEnd = MovieEnd(movie);
  if (!o.endGiven && !movieEnd) {
    Error(CliMessageText(CliMessage::LoopLengthUnknown));
    return kExitFailure;
  }
  // Past its end a movie shows its last frame still, which would loop
  // perfectly with itself: the range stops at the end.
  const bool atMovieEnd = !o.endGiven || (movieEnd && *movieEnd < o.endMs);
  const LoopSearch search = LoopSearchOf(o, atMovieEnd ? *movieEnd : o.endMs);
  if (!LoopSearchUsable(search, atMovieEnd)) return kExitFailure;

  const LoopResult result = RunLoopSearch(o, movie, search);
  switch (result.status) {
    case ExportStatus::Done:
      for (const LoopCandidate& loop : result.loops)
        std::printf("%s %s %.2f\n", TimeTextMS(loop.start_ms).c_str(),
                    TimeTextMS(loop.end_ms).c_str(), loop.score);
      return kExitOk;
    case ExportStatus::Cancelled:
      Error(CliMessageText(CliMessage::Cancelled));
      return CancelStatus();
    case ExportStatus::Failed:
      break;
  }
  Error(result.error_text);
  return kExitFailure;
}

// The search of --seamless for the choices' start; else the exit status,
// after the message.
std::variant<LoopSearch, int> SeamlessSearchOf(const Options& o, Movie& movie,
                                               const ChoicesSource& source,
                                               const ExportChoices& c) {
  const std::optional<int32_t> movieEnd = MovieEnd(movie);
  if (!movieEnd) {
    Error(CliMessageText(CliMessage::LoopLengthUnknown));
    return kExitFailure;
  }
  const LoopSearch search = SeamlessSearchFor(source, c, *movieEnd, o.loopMinMs, o.loopMaxMs);
  if (!LoopSearchUsable(search, true)) return kExitFailure;
  return search;
}

// Says the end --seamless chose, unless quiet.
void SaySeamlessEnd(const Options& o, const LoopCandidate& best) {
  if (!o.quiet)
    Error(CliMessageText(CliMessage::SeamlessEnd,
                         {.count = best.end_ms, .total = best.start_ms, .rate = best.score}));
}

// --seamless on estimate: moves the choices' end to the best loop's for
// their start. nullopt when it did; else the exit status, after the message.
std::optional<int> ChooseSeamlessEnd(const Options& o, Movie& movie, ExportChoices* c) {
  const ChoicesSource source = SourceOf(movie);
  const std::variant<LoopSearch, int> found = SeamlessSearchOf(o, movie, source, *c);
  if (const int* status = std::get_if<int>(&found)) return *status;
  const LoopSearch& search = std::get<LoopSearch>(found);
  StartRun();
  const int threads = o.threads > 0 ? o.threads : DefaultThreadCount();
  const LoopResult result = RunWithBar(o, LoopFramesToRead(search), [&] {
    return FindLoops(source, search, ProgressVars::Shared(), threads);
  });
  switch (result.status) {
    case ExportStatus::Done:
      break;
    case ExportStatus::Cancelled:
      Error(CliMessageText(CliMessage::Cancelled));
      return CancelStatus();
    case ExportStatus::Failed:
      Error(result.error_text);
      return kExitFailure;
  }
  const LoopCandidate& best = result.loops.front();
  c->end_ms = best.end_ms;
  SaySeamlessEnd(o, best);
  return std::nullopt;
}

// ---- the exports --------------------------------------------------------------

// The choices of the command, with the frame rate's rounding said on stderr
// and the GIF's size worked out; else the exit status after the message: a
// crop outside the picture is a usage error, found before any file is
// touched.
int PrepareChoices(const Options& o, const ChoicesSource& source, ExportChoices* c,
                   OutputSize* size) {
  *c = ChoicesOf(o);
  if (o.fps > 0) {
    const FrameRateSnap snap = SnapFrameRate(o.fps);
    if (snap.rounded) {
      Error(CliMessageText(
          CliMessage::FpsRounded,
          {.fps = o.fps, .rate = FrameRateOfDelay(snap.delay), .delay = snap.delay}));
    }
  }
  if (c->crop.width != 0) {
    const std::string problem = CropProblem(c->crop, PictureSizeOf(source));
    if (!problem.empty()) {
      Error(problem);
      return kExitUsage;
    }
  }
  std::string why;
  if (!ExportSizeFor(source, *c, size, &why)) {
    Error(why);
    return kExitFailure;
  }
  return kExitOk;
}

// The uncompressed frame data of the GIF an export writes, for the warning
// on long ranges: the classic measure (frames every 100 ms at the movie's
// size) for the classic export, else the frames and size the choices give.
int64_t UncompressedBytes(const ExportChoices& c, const OutputSize& size, const Movie& movie) {
  if (IsClassic(c)) return EstimateFrameBytes(c.start_ms, c.end_ms, movie.Width(), movie.Height());
  return ScheduleFor(c).count * size.width * size.height * 4;
}

// Warns of a range of many uncompressed frames.
void WarnIfLarge(const ExportChoices& c, const OutputSize& size, const Movie& movie) {
  const int64_t estimate = UncompressedBytes(c, size, movie);
  if (estimate > kLargeExportBytes)
    Error(CliMessageText(CliMessage::LargeRange, {.count = estimate}));
}

// The loop --seamless found, handed over by the export's thread: this
// thread says it between the search's bar and the export's.
struct FoundLoop {
  std::mutex m;
  std::optional<LoopCandidate> loop;
  bool said = false;
};

int Export(const Options& o) {
  std::optional<caption::TextRendering> text_rendering;
  StartTextRendering(o, &text_rendering);
  Movie movie;
  if (!OpenForOutput(o, movie)) {
    if (!g_CancelSignal) return kExitFailure;
    Error(CliMessageText(CliMessage::CancelledNoFile));
    return CancelStatus();
  }
  const ChoicesSource source = SourceOf(movie);
  ExportChoices choices;
  OutputSize size;
  if (int status = PrepareChoices(o, source, &choices, &size); status != kExitOk) return status;
  if (int status = CheckCaption(choices, size); status != kExitOk) return status;

  std::atomic<int> quality{choices.quality};
  ExportHooks hooks;
  hooks.quality_chosen = [&quality](int q, int64_t) { quality = q; };
  const int threads = o.threads > 0 ? o.threads : DefaultThreadCount();
  ExportResult result;
  if (o.seamless) {
    const std::variant<LoopSearch, int> search = SeamlessSearchOf(o, movie, source, choices);
    if (const int* status = std::get_if<int>(&search)) return *status;
    StartRun();
    // The search and the export run at once (SeamlessExport.h); the end is
    // said, and the range judged, once the search has found it.
    FoundLoop found;
    const ExportChoices asked = choices;
    const SeamlessResult run = RunWithBar(
        o, LoopFramesToRead(std::get<LoopSearch>(search)),
        [&] {
          return RunSeamlessExport(source, asked, std::get<LoopSearch>(search), o.output,
                                   ProgressVars::Shared(), threads, hooks,
                                   [&found](const LoopCandidate& loop) {
                                     std::lock_guard<std::mutex> lock(found.m);
                                     found.loop = loop;
                                   });
        },
        [&](std::unique_ptr<ProgressBar>& bar) {
          std::lock_guard<std::mutex> lock(found.m);
          if (!found.loop || found.said) return;
          found.said = true;
          // The export may be writing already: the search's bar ends as done.
          if (bar) bar->FinishAt(kLoopSearchStep, 1.0f);
          choices.end_ms = found.loop->end_ms;
          SaySeamlessEnd(o, *found.loop);
          WarnIfLarge(choices, size, movie);
          if (bar) bar = BarFor(o, ScheduleFor(choices).count);
        });
    if (run.search.status == ExportStatus::Failed) {
      Error(run.search.error_text);
      return kExitFailure;
    }
    result = run.written;
  } else {
    WarnIfLarge(choices, size, movie);
    StartRun();
    result = RunWithBar(o, ScheduleFor(choices).count, [&] {
      return RunChoicesExport(source, choices, o.output, ProgressVars::Shared(), threads, hooks);
    });
  }

  switch (result.status) {
    case ExportStatus::Done:
      if (o.quiet) return kExitOk;
      if (IsClassic(choices)) {
        std::printf("%s: %lld frames, %dx%d\n", o.output.c_str(),
                    static_cast<long long>(result.frames_written), size.width, size.height);
      } else {
        struct stat st {};
        const long long bytes = stat(o.output.c_str(), &st) == 0 ? (long long)st.st_size : -1;
        std::printf("%s: %lld frames, %dx%d, %s, %lld bytes\n", o.output.c_str(),
                    static_cast<long long>(result.frames_written), size.width, size.height,
                    quality == 0 ? "classic" : ("quality " + std::to_string(quality)).c_str(),
                    bytes);
      }
      return kExitOk;
    case ExportStatus::Cancelled:
      if (result.frames_written > 0)
        Error(CliMessageText(
            CliMessage::CancelledPartial,
            {.file = o.output, .count = result.frames_written, .total = result.frames_total}));
      else
        Error(CliMessageText(CliMessage::CancelledNoFile));
      return CancelStatus();
    case ExportStatus::Failed:
      break;
  }
  Error(WriteFailedText(
      o.output, result.system_error,
      result.error_text.empty() ? CliMessageText(CliMessage::GifNotWritten) : result.error_text));
  return kExitFailure;
}

int Estimate(const Options& o) {
  std::optional<caption::TextRendering> text_rendering;
  StartTextRendering(o, &text_rendering);
  Movie movie;
  std::string error;
  if (!movie.Open(o.movie, &error, LibraryLoaded)) {
    if (g_CancelSignal) return CancelledNow();
    Error(error);
    return kExitFailure;
  }
  const ChoicesSource source = SourceOf(movie);
  ExportChoices choices;
  OutputSize size;
  if (int status = PrepareChoices(o, source, &choices, &size); status != kExitOk) return status;
  if (int status = CheckCaption(choices, size); status != kExitOk) return status;
  if (o.seamless)
    if (const std::optional<int> status = ChooseSeamlessEnd(o, movie, &choices)) return *status;
  const FrameSchedule schedule = ScheduleFor(choices);

  StartRun();
  const int threads = o.threads > 0 ? o.threads : DefaultThreadCount();
  ExportStatus status;
  std::string text;
  int64_t bytes = 0;
  int quality = choices.quality;
  if (choices.max_bytes > 0) {
    QualityFit fit = RunWithBar(o, schedule.count, [&] {
      return FitQualityToSize(source, choices, ProgressVars::Shared(), threads);
    });
    status = fit.status;
    text = fit.error_text;
    bytes = fit.predicted_bytes;
    quality = fit.quality;
    if (status == ExportStatus::Done && !fit.fits) {
      status = ExportStatus::Failed;
      text = CliMessageText(
          CliMessage::NoQualityFits,
          {.count = choices.max_bytes, .total = fit.predicted_bytes, .quality = fit.quality});
    }
  } else {
    SizeEstimate estimate = RunWithBar(o, schedule.count, [&] {
      return EstimateChoicesSize(source, choices, ProgressVars::Shared(), threads);
    });
    status = estimate.status;
    text = estimate.error_text;
    bytes = estimate.bytes;
  }

  switch (status) {
    case ExportStatus::Done:
      if (!o.quiet)
        std::printf("%dx%d, %lld frames at %.2f frames per second, %s\n", size.width, size.height,
                    static_cast<long long>(schedule.count), FrameRateOfDelay(schedule.delay),
                    quality == 0 ? "classic" : ("quality " + std::to_string(quality)).c_str());
      std::printf("%lld\n", static_cast<long long>(bytes));
      return kExitOk;
    case ExportStatus::Cancelled:
      Error(CliMessageText(CliMessage::Cancelled));
      return CancelStatus();
    case ExportStatus::Failed:
      break;
  }
  Error(text.empty() ? CliMessageText(CliMessage::SizeNotEstimated) : text);
  return kExitFailure;
}

int Still(const Options& o) {
  Movie movie;
  if (!OpenForOutput(o, movie)) return g_CancelSignal ? CancelledNow() : kExitFailure;
  std::string error;
  const size_t bytes = static_cast<size_t>(movie.Width()) * static_cast<size_t>(movie.Height()) * 4;
  auto frame = std::make_unique<uint8_t[]>(bytes);  // zeroed: an undelivered frame is black
  movie.FrameAt(o.atMs, frame.get());
  // A frame a cancel cut short is not the movie's: nothing is written.
  if (g_CancelSignal) return CancelledNow();

  bool ok;
  int err = 0;
  if (StillFormatFor(o.output) == StillFormat::Gif) {
    ExportFailure failure;
    ok = WriteStillGIF(o.output.c_str(), frame.get(), movie.Width(), movie.Height(), &failure);
    error = failure.text;
    err = failure.system_error;
  } else {
    ok = WriteStillImage(o.output, frame.get(), movie.Width(), movie.Height(),
                         StillFormatFor(o.output) == StillFormat::Png, &error, &err);
  }
  if (!ok) {
    Error(WriteFailedText(o.output, err, error));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
  ParseResult parsed = ParseArgs(args);
  if (!parsed.options) {
    Error(parsed.error);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
  }
  const Options& o = *parsed.options;
  // A command that reads a movie can be cancelled from its start, also
  // while it opens the movie.
  if (o.command != Command::Help && o.command != Command::Version) CatchCancelSignals();
  int status = kExitUsage;
  switch (o.command) {
    case Command::Help:
      std::fputs(UsageText().c_str(), stdout);
      status = kExitOk;
      break;
    case Command::Version:
      std::printf("%s %s\n", kProgram, FLICKERLOOM_VERSION);
      status = kExitOk;
      break;
    case Command::Info:
      status = Info(o);
      break;
    case Command::Export:
      status = Export(o);
      break;
    case Command::Estimate:
      status = Estimate(o);
      break;
    case Command::Still:
      status = Still(o);
      break;
    case Command::FindLoop:
      status = FindLoop(o);
      break;
  }
  // What was printed must have arrived (e.g. info into a full disk).
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Error(CliMessageText(CliMessage::StdoutFailed));
    if (status == kExitOk) status = kExitFailure;
  }
  return status;
}

}  // namespace flickerloom::cli
