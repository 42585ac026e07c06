#include "cli/CliMain.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "app/core/ExportCore.h"
#include "app/core/ExportProgress.h"
#include "app/core/StillExport.h"
#include "cli/CliArgs.h"
#include "cli/Movie.h"
#include "cli/ProgressBar.h"
#include "cli/StillImage.h"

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

// Opens the movie of a command that writes a file; false after the message.
bool OpenForOutput(const Options& o, Movie& movie) {
  std::string error;
  if (!movie.Open(o.movie, &error)) {
    Error(error);
    return false;
  }
  if (SameFile(o.movie, o.output)) {
    Error("'" + o.output + "' is the movie itself; choose another output file");
    return false;
  }
  return true;
}

// The signal that asked for the cancel (Ctrl-C, or a polite kill/hang-up).
volatile sig_atomic_t g_CancelSignal = 0;

extern "C" void OnCancelSignal(int sig) {
  // Lock-free atomic store: safe in a signal handler. The export looks at
  // the flag once per frame and ends on its own, so the file stays whole.
  g_CancelSignal = sig;
  g_WantKill.store(true);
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
  if (!movie.Open(o.movie, &error)) {
    Error(error);
    return kExitFailure;
  }
  std::printf("file:     %s\n", o.movie.c_str());
  std::printf("width:    %d\n", movie.Width());
  std::printf("height:   %d\n", movie.Height());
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
  return kExitOk;
}

int Export(const Options& o) {
  Movie movie;
  if (!OpenForOutput(o, movie)) return kExitFailure;

  const int64_t estimate = EstimateFrameBytes(o.startMs, o.endMs, movie.Width(), movie.Height());
  if (estimate > kLargeExportBytes)
    Error("warning: this range involves over 50 megabytes of uncompressed frame data (~" +
          std::to_string(estimate / 1024 / 1024) +
          " MB); a shorter range gives a GIF that is lighter to play");

  AnimExportJob job;
  job.source = [&movie](int32_t ms, uint8_t* frame) { return movie.FrameAt(ms, frame); };
  job.start_ms = o.startMs;
  job.end_ms = o.endMs;
  job.width = movie.Width();
  job.height = movie.Height();
  job.out_width = o.half ? movie.Width() / 2 : movie.Width();
  job.out_height = o.half ? movie.Height() / 2 : movie.Height();
  job.file_name = o.output;
  job.threads = o.threads > 0 ? o.threads : DefaultThreadCount();

  g_Percent = 0;
  g_Step = 1;
  g_Finished = false;
  g_WantKill = false;
  CatchCancelSignals();

  const int64_t total = AnimFrameCount(o.startMs, o.endMs);
  std::unique_ptr<ProgressBar> bar;
  if (!o.quiet && isatty(STDERR_FILENO))
    bar = std::make_unique<ProgressBar>(static_cast<int>(total), 1, STDERR_FILENO);

  // The export runs beside this thread, which only draws the bar.
  auto running = std::async(std::launch::async, [&job] { return RunAnimExportStreamed(job); });
  while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (bar) bar->Update();
  ExportResult result = running.get();
  if (bar) bar->Finish();

  switch (result.status) {
    case ExportStatus::Done:
      if (!o.quiet)
        std::printf("%s: %lld frames, %dx%d\n", o.output.c_str(),
                    static_cast<long long>(result.frames_written), job.out_width, job.out_height);
      return kExitOk;
    case ExportStatus::Cancelled:
      if (result.frames_written > 0)
        Error("cancelled: '" + o.output + "' holds the first " +
              std::to_string(result.frames_written) + " of " + std::to_string(result.frames_total) +
              " frames");
      else
        Error("cancelled: no file written");
      // The shell's figure for a signal: 130 for Ctrl-C.
      return g_CancelSignal ? 128 + g_CancelSignal : kExitCancelled;
    case ExportStatus::Failed:
      break;
  }
  Error(o.output + ": " +
        (result.error_text.empty() ? std::string("the GIF could not be written")
                                   : result.error_text));
  return kExitFailure;
}

int Still(const Options& o) {
  Movie movie;
  if (!OpenForOutput(o, movie)) return kExitFailure;
  std::string error;
  const size_t bytes = static_cast<size_t>(movie.Width()) * static_cast<size_t>(movie.Height()) * 4;
  auto frame = std::make_unique<uint8_t[]>(bytes);  // zeroed: an undelivered frame is black
  movie.FrameAt(o.atMs, frame.get());

  bool ok;
  if (StillFormatFor(o.output) == StillFormat::Gif)
    ok = WriteStillGIF(o.output.c_str(), frame.get(), movie.Width(), movie.Height(), &error);
  else
    ok = WriteStillImage(o.output, frame.get(), movie.Width(), movie.Height(),
                         StillFormatFor(o.output) == StillFormat::Png, &error);
  if (!ok) {
    Error(o.output + ": " + error);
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
    case Command::Still:
      status = Still(o);
      break;
  }
  // What was printed must have arrived (e.g. info into a full disk).
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Error("could not write to standard output");
    if (status == kExitOk) status = kExitFailure;
  }
  return status;
}

}  // namespace flickerloom::cli
