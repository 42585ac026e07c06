#pragma once

// Command line of flickerloom-cli: what the user asked for, parsed without
// touching any file, so that every usage error is found before work starts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ExportChoices.h"
#include "engine/LoopFinder.h"
#include "engine/TimeText.h"

namespace flickerloom::cli {

enum class Command { Help, Version, Info, Export, Estimate, Still, FindLoop };

struct Options {
  Command command = Command::Help;
  std::string movie;    // path as given (bytes of the file system's encoding)
  std::string output;   // -o: path as given
  int32_t startMs = 0;  // export range, the GUI's default 0..5000
  int32_t endMs = 5000;
  int32_t atMs = 0;  // still: the frame's time
  bool half = false;
  int threads = 0;  // 0: one per core
  bool quiet = false;
  // Export and estimate choices beyond the classic export; 0 where not given.
  int quality = 0;       // --quality 1..100
  double fps = 0;        // --fps as given, > 0
  int32_t width = 0;     // --width 1..65535
  int32_t height = 0;    // --height 1..65535
  int loop = 0;          // --loop: 0 forever, else plays
  int64_t maxBytes = 0;  // --max-size in bytes
  // --caption TEXT (UTF-8, not empty), --caption-at top|bottom, --caption-size PX.
  std::string caption;
  CaptionPlace captionAt = CaptionPlace::Bottom;
  int captionSize = 0;  // 0: a tenth of the GIF's height

  // ---- find-loop, and --seamless on export and estimate ----
  bool endGiven = false;  // --end given; find-loop's range else ends at the movie's end
  bool seamless = false;  // --seamless: the end is the loop finder's best for the start
  int32_t loopMinMs = kDefaultLoopMinMS;  // --min: the shortest loop
  int32_t loopMaxMs = kDefaultLoopMaxMS;  // --max: the longest loop

  // ---- Edits of time and of the picture ----
  int speed = 0;               // --speed in thousandths, 100..10000
  bool reverse = false;        // --reverse
  bool bounce = false;         // --bounce
  flickerloom::CropRect crop;  // --crop W:H:X:Y
};

// The core's choices for an export or estimate: range, half, quality, the
// frame rate snapped to a GIF delay, size, loop, limit and caption.
ExportChoices ChoicesOf(const Options& o);

// The loop finder's search of find-loop or --seamless: from --start to
// `end_ms`, lengths --min to --max, on the export's frame grid for --fps and
// --speed, backwards with --reverse; with --seamless only loops that start
// at --start, and the best one. (The crop's part of the picture needs the
// movie: SeamlessSearchFor.)
LoopSearch LoopSearchOf(const Options& o, int32_t end_ms);

// A size in bytes: digits with an optional fraction and an optional K (10^3)
// or M (10^6), either case ("8M", "1.5M", "500K", "123456"); at least 1 byte
// (fractions of a byte are dropped). nullopt for anything else.
std::optional<int64_t> ParseByteSize(const std::string& text);

// A speed factor in thousandths: digits with an optional fraction of at most
// three digits ("2", "0.5", "1.125"), kMinSpeed..kMaxSpeed. nullopt for
// anything else.
std::optional<int> ParseSpeed(const std::string& text);

// A crop W:H:X:Y: four whole numbers, W and H from 1, X and Y from 0, each at
// most 2147483647. nullopt for anything else.
std::optional<CropRect> ParseCrop(const std::string& text);

// A frame rate: digits with an optional fraction ("25", "12.5", ".5"), above
// 0. nullopt for anything else.
std::optional<double> ParseFrameRate(const std::string& text);

// Either options to run or a usage error (one line, without the program name).
struct ParseResult {
  std::optional<Options> options;
  std::string error;
};

ParseResult ParseArgs(const std::vector<std::string>& args);

// A time as milliseconds ("1500") or h:mm:ss[.mmm] / m:ss[.mmm]; nullopt for
// anything else, including values beyond a signed 32-bit millisecond count.
// The window's dialogs read the same forms.
inline std::optional<int32_t> ParseTime(const std::string& text) { return ParseTimeText(text); }

// Still formats, chosen by the output's extension (case-insensitive).
enum class StillFormat { Unknown, Gif, Png, Jpeg };
StillFormat StillFormatFor(const std::string& path);

// The help text printed by --help (and after a usage error hint).
std::string UsageText();

}  // namespace flickerloom::cli
