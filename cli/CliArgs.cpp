/*
 * Turns the command line of flickerloom-cli into checked options, and those options into what the
 * engine takes. ParseArgs reads the command word, then walks the remaining arguments once, handing
 * each value to a small parser that rejects bad text by returning nullopt or an error string.
 * Rules that span several options are checked after the walk, since options may come in any order.
 * ChoicesOf and LoopSearchOf then translate the flat Options into the engine's structures;
 * ParseArgs itself calls LoopSearchOf to find loop lengths that cannot work. The text helpers at
 * the top keep fractions as integers, so that no rounding enters before the last step.
 */
#include "cli/CliArgs.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "cli/Utf8.h"
#include "engine/ByteSize.h"
#include "engine/TimeText.h"

namespace flickerloom::cli {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// and a plain char holding a byte of a UTF-8 path can be negative.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Digits, an optional fraction: the whole part and the fraction's digits.
// Either may be empty, not both; at most 18 digits in all, so that every
// value fits in 64 bits.
bool SplitDecimal(const std::string& s, std::string* whole, std::string* frac) {
  // Without a dot, find gives npos and substr(0, npos) is the whole text, so "25" splits into "25"
  // and "". With a dot, "12.5" gives "12" and "5", and ".5" gives "" and "5". A second dot stays
  // in the fraction, where the digit check refuses it. Both outputs are written even when the
  // result is false, so callers must not use them then.
  const size_t dot = s.find('.');
  *whole = s.substr(0, dot);
  *frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (dot != std::string::npos && frac->empty()) return false;  // "5."
  // Only the empty text gets here with both parts empty; a lone "." has already been refused by
  // the line above.
  if (whole->empty() && frac->empty()) return false;
  if ((!whole->empty() && !AllDigits(*whole)) || (!frac->empty() && !AllDigits(*frac)))
    return false;
  // Callers join both parts into one integer, whole times 10^(fraction digits) plus fraction,
  // which has as many digits as the two together. With 18 digits it stays below 10^18, well inside
  // int64_t. Leading and trailing zeros count towards the 18.
  return whole->size() + frac->size() <= 18;
}

// Ten to the power n. It does not check for overflow: n may be at most 18, since 10^19 no longer
// fits in int64_t. SplitDecimal's digit limit keeps the callers within that.
int64_t Pow10(size_t n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The value of one part from SplitDecimal; an empty part counts as 0, so ".5" reads as 0.5. The
// optional is dereferenced unchecked, so the text must already have passed SplitDecimal, which
// leaves only digits, and few enough to fit.
int64_t DigitsValue(const std::string& s) { return s.empty() ? 0 : *Digits(s, INT64_MAX); }

// --caption, --caption-at and --caption-size: the value (null when there
// is none) into the options; a usage error's text, or empty.
std::string CaptionOption(const std::string& name, const std::string* value, Options* o,
                          bool* seen) {
  // A repeated option is reported before its value is looked at, so the second value's own faults
  // are never mentioned. The flag is set before the value is checked, which does no harm because
  // an error ends the parse.
  if (*seen) return name + " given twice";
  *seen = true;
  if (name == "--caption") {
    if (!value || value->empty()) return "--caption needs a text";
    std::u16string text;
    // The conversion serves only as a test: the UTF-16 result is dropped and the options keep the
    // UTF-8 bytes as given.
    if (!Utf8ToUtf16(*value, &text)) return "the text of --caption is not UTF-8";
    o->caption = *value;
    return {};
  }
  if (name == "--caption-at") {
    if (!value) return "--caption-at needs top or bottom";
    // Lowered for the comparison only, so "Top" and "TOP" work, while the error message quotes the
    // user's own spelling.
    const std::string at = Lower(*value);
    if (at != "top" && at != "bottom")
      return "bad place '" + *value + "' for --caption-at (top or bottom)";
    o->captionAt = at == "top" ? CaptionPlace::Top : CaptionPlace::Bottom;
    return {};
  }
  // Reached by elimination: any name other than the two handled above is treated as
  // --caption-size, so a new caption option needs its own branch before this point.
  if (!value) return "--caption-size needs a size in pixels";
  // Digits applies the upper limit and the next test the lower one. The result therefore fits an
  // int, and 0, which in Options means that no size was given, cannot be entered here.
  auto n = Digits(*value, kMaxCaptionSize);
  if (!n || *n < kMinCaptionSize)
    return "bad size '" + *value + "' for --caption-size (pixels, a whole number from " +
           std::to_string(kMinCaptionSize) + " to " + std::to_string(kMaxCaptionSize) + ")";
  o->captionSize = int(*n);
  return {};
}

}  // namespace

std::optional<int64_t> ParseByteSize(const std::string& text) {
  // The window's size limit reads sizes alike.
  return flickerloom::ParseByteSize(text);
}

std::optional<double> ParseFrameRate(const std::string& text) {
  std::string whole, frac;
  if (!SplitDecimal(text, &whole, &frac)) return std::nullopt;
  // The decimal is read as one integer and divided once at the end. "12.5" becomes 12 * 10 + 5 =
  // 125, then 125 / 10 = 12.5.
  const int64_t scaled = DigitsValue(whole) * Pow10(frac.size()) + DigitsValue(frac);
  // Refuses "0" and "0.00". ChoicesOf relies on this, because it takes an fps of 0 as not given.
  // There is no upper limit here; fitting the rate to one a GIF can play is left to SnapFrameRate.
  if (scaled <= 0) return std::nullopt;
  return double(scaled) / double(Pow10(frac.size()));
}

std::optional<int> ParseSpeed(const std::string& text) {
  std::string whole, frac;
  // A fourth decimal is refused rather than rounded. This also keeps the exponent 3 - frac.size()
  // below from wrapping around, as size_t is unsigned.
  if (!SplitDecimal(text, &whole, &frac) || frac.size() > 3) return std::nullopt;
  const int64_t w = DigitsValue(whole);
  // Rejecting a large whole part first keeps w * 1000 from overflowing, as w may have up to 18
  // digits.
  if (w > kMaxSpeed / 1000) return std::nullopt;
  // The fraction is padded to three digits: "1.25" gives 1 * 1000 + 25 * 10 = 1250, and "0.5"
  // gives 0 + 5 * 100 = 500. The exact limits are tested on this sum, so "10.001" passes the check
  // of the whole part but fails here as 10001.
  const int64_t thousandths = w * 1000 + DigitsValue(frac) * Pow10(3 - frac.size());
  if (thousandths < kMinSpeed || thousandths > kMaxSpeed) return std::nullopt;
  return int(thousandths);
}

std::optional<CropRect> ParseCrop(const std::string& text) {
  int64_t v[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three numbers end at a colon and the fourth at the end of the text. For
    // "320:240:160:120" the pieces start at 0, 4, 8 and 12. With too few colons find returns npos
    // and the crop is refused; a surplus colon ends up in the fourth piece, which is then not a
    // number.
    const size_t colon = i < 3 ? text.find(':', at) : text.size();
    if (colon == std::string::npos) return std::nullopt;
    const auto n = Digits(text.substr(at, colon - at), INT32_MAX);
    if (!n) return std::nullopt;
    v[i] = *n;
    at = colon + 1;
  }
  // Only the sides need this check; X and Y may be 0. Whether the region lies inside the picture
  // is not tested here, since the parser does not know the movie's size.
  if (v[0] < 1 || v[1] < 1) return std::nullopt;
  return CropRect{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
}

// Fields whose 0 means not given are copied as they are or, for the frame rate and the speed,
// skipped so that ExportChoices keeps its own default. LoopSearchOf goes through here too, so a
// new choice that affects timing reaches both the export and the loop search.
ExportChoices ChoicesOf(const Options& o) {
  ExportChoices c;
  c.start_ms = o.startMs;
  c.end_ms = o.endMs;
  c.half = o.half;
  c.quality = o.quality;
  // SnapFrameRate picks the GIF delay; a GIF plays 100/d frames per second, so 25 frames per
  // second is a delay of 4.
  if (o.fps > 0) c.delay = SnapFrameRate(o.fps).delay;
  c.width = o.width;
  c.height = o.height;
  c.loop = o.loop;
  c.max_bytes = o.maxBytes;
  c.caption = o.caption;
  c.caption_at = o.captionAt;
  c.caption_size = o.captionSize;
  if (o.speed > 0) c.speed = o.speed;
  if (o.reverse) c.direction = Direction::Reverse;
  // Bounce would win if both flags were set, but ParseArgs refuses that pair.
  if (o.bounce) c.direction = Direction::Bounce;
  c.crop = o.crop;
  return c;
}

// The end is a parameter instead of being read from the options, because without --end it depends
// on the movie's length, which is not known while parsing. ParseArgs calls this with a substitute
// end just to check the lengths.
LoopSearch LoopSearchOf(const Options& o, int32_t end_ms) {
  LoopSearch s;
  s.start_ms = o.startMs;
  s.end_ms = end_ms;
  s.min_ms = o.loopMinMs;
  s.max_ms = o.loopMaxMs;
  // The frames the export takes, so that a loop found exports to exactly the
  // frames that were compared.
  const FrameSchedule schedule = ScheduleFor(ChoicesOf(o));
  // Step and speed come from the schedule, not from o.fps and o.speed, so the snapped frame rate
  // and the defaults are already in them.
  s.step_ms = schedule.step_ms;
  s.speed = schedule.speed;
  s.reverse = schedule.direction == Direction::Reverse;
  // With --seamless the start is fixed and a single result is enough, as the export uses only the
  // best loop; find-loop lets the start move and lists several.
  s.fixed_start = o.seamless;
  s.count = o.seamless ? 1 : kDefaultLoopCount;
  return s;
}

StillFormat StillFormatFor(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "out.d/frame" the dot is at 3 and the
  // slash at 5, so there is no extension. For "shots/a.b.PNG" the last dot counts and the lowered
  // extension is "png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return StillFormat::Unknown;
  std::string ext = Lower(path.substr(dot + 1));
  if (ext == "gif") return StillFormat::Gif;
  if (ext == "png") return StillFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return StillFormat::Jpeg;
  return StillFormat::Unknown;
}

// Limits and defaults are written out as plain text, not built from the constants the parser
// checks against, so a change to a limit such as kMaxQuality or kDefaultLoopMinMS has to be
// repeated here by hand.
std::string UsageText() {
  return "Usage:\n"
         "  flickerloom-cli info   MOVIE\n"
         "  flickerloom-cli export MOVIE -o OUT.gif [--start T] [--end T] [--half] [--threads N] "
         "[--quiet]\n"
         "                         [CHOICES]\n"
         "  flickerloom-cli estimate MOVIE [--start T] [--end T] [--half] [--threads N] "
         "[--quiet]\n"
         "                         [CHOICES]\n"
         "  flickerloom-cli still  MOVIE --at T -o OUT.gif|OUT.png|OUT.jpg\n"
         "  flickerloom-cli find-loop MOVIE [--start T] [--end T] [--min T] [--max T]\n"
         "                         [--fps F] [--quiet]\n"
         "  flickerloom-cli --help | --version\n"
         "\n"
         "info      prints the movie's width, height, display size, duration and frame\n"
         "          count.\n"
         "export    writes the range [start, end) as a looping animated GIF: one frame\n"
         "          every 100 ms, each with its own palette of up to 256 colours.\n"
         "          Defaults: --start 0 --end 5000. --half halves both sides.\n"
         "          --threads N: 1 is the plain single-thread path; default one per core.\n"
         "          --quiet: no progress bar (there is none when stderr is not a terminal).\n"
         "estimate  prints the predicted size in bytes of the GIF that export would write\n"
         "          with the same options, as the last line, from a few encoded samples.\n"
         "still     writes the frame at --at T as a GIF (255 colours), PNG or JPEG,\n"
         "          chosen by the extension.\n"
         "\n"
         "CHOICES (without any of them the export is the classic one above):\n"
         "  --quality Q    the fine encoder at quality 1 to 100 (90 is recommended):\n"
         "                 steadier, smaller GIFs; higher is better looking and larger\n"
         "  --fps F        frames per second; a GIF plays 100/d for a whole d from 2 to\n"
         "                 100 (50, 33.3, 25, 20, 16.7, 14.3, 12.5, 11.1, 10, ...), so any\n"
         "                 other F is rounded to the nearest of them. Default 10\n"
         "  --width W, --height H\n"
         "                 the GIF's size, 1 to 65535; with only one of them the other\n"
         "                 keeps the movie's aspect ratio. Not together with --half\n"
         "  --loop N       0 loops forever (the default); otherwise the GIF plays N times\n"
         "  --max-size SIZE  the fine encoder's highest quality (up to --quality, else\n"
         "                 100) whose file fits in SIZE bytes; K = 1000, M = 1000000\n"
         "                 (8M, 500K, 1.5M). When nothing fits, no file is written and\n"
         "                 the status is 1\n"
         "  --caption TEXT  TEXT (UTF-8) drawn on every frame, white with a dark outline,\n"
         "                 wrapped to the GIF's width; the fine encoder keeps its colours\n"
         "                 exact and steady. --caption-at top|bottom (default bottom);\n"
         "                 --caption-size PX the text's height, 6 to 1000 and at most the\n"
         "                 GIF's height (default about a tenth of the GIF's height);\n"
         "                 e.g. --caption 'Grüße aus Wien' --caption-at top --caption-size 32\n"
         "  --crop W:H:X:Y  only the region W x H pixels wide and high whose top-left\n"
         "                 corner is X, Y, in the picture at its display size; --width\n"
         "                 and --height then size the region (--crop 320:240:160:120)\n"
         "  --speed S      plays the range S times as fast, 0.1 to 10 (--speed 2 plays\n"
         "                 10 s in 5 s; --speed 0.5 in slow motion)\n"
         "  --reverse      plays the range backwards\n"
         "  --bounce       plays it forward, then back, each end shown once: a loop\n"
         "                 without a jump. Not together with --reverse\n"
         "\n"
         "LOOPS:\n"
         "find-loop ranks the ranges [s, e) inside [--start, --end] (default: the whole\n"
         "          movie) with lengths from --min to --max (default 1 s and 6 s) by how\n"
         "          little the frame at e differs from the frame at s, the one a loop\n"
         "          jumps back to. s and e lie on export's frame grid from --start\n"
         "          (every 100 ms, or as --fps gives). Prints the best five, lowest\n"
         "          score first, one a line: START END SCORE, the score the mean\n"
         "          difference of red, green and blue (0 to 255) between the two\n"
         "          frames shrunk to 64x48. Of two ranges whose starts and ends lie\n"
         "          within two frame steps of each other, only the better is listed.\n"
         "            flickerloom-cli find-loop clip.mp4 --start 0:05 --end 0:20 --max 0:04\n"
         "--seamless on export and estimate keeps --start and puts the end where the\n"
         "          best loop from --min to --max after it ends (said on stderr unless\n"
         "          --quiet), judged as the GIF plays: at --fps and --speed, backwards\n"
         "          with --reverse, on the --crop. Not with --end or --bounce.\n"
         "            flickerloom-cli export clip.mp4 -o loop.gif --start 0:05 --seamless\n"
         "\n"
         "T is milliseconds (1500) or h:mm:ss[.mmm] or m:ss[.mmm] (0:01.5, 1:02:03).\n"
         "Exit status: 0 done, 1 failure, 2 usage error, 130 cancelled by Ctrl-C\n"
         "(128 + the signal for a kill or hang-up; the GIF is then whole, or not there).\n";
}

// Returns either filled options with an empty error, or no options with one error text; the first
// problem found ends the parse. The command must be the first argument, because it decides which
// options the loop accepts.
ParseResult ParseArgs(const std::vector<std::string>& args) {
  ParseResult r;
  // Clears the options as well as setting the text, so a result never carries both. It returns a
  // copy of r, which lets each check end with a single return.
  auto fail = [&r](std::string msg) {
    r.options.reset();
    r.error = std::move(msg);
    return r;
  };
  if (args.empty()) return fail("no command given");

  Options o;
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    if (args.size() > 1) return fail("--help takes no arguments");
    o.command = Command::Help;
    r.options = o;
    return r;
  }
  if (cmd == "--version") {
    if (args.size() > 1) return fail("--version takes no arguments");
    o.command = Command::Version;
    r.options = o;
    return r;
  }
  if (cmd == "info")
    o.command = Command::Info;
  else if (cmd == "export")
    o.command = Command::Export;
  else if (cmd == "estimate")
    o.command = Command::Estimate;
  else if (cmd == "still")
    o.command = Command::Still;
  else if (cmd == "find-loop")
    o.command = Command::FindLoop;
  else
    return fail("unknown command '" + cmd + "'");

  // These flags record what was actually typed, which the values cannot tell: an endMs of 5000 may
  // be the default or come from --end 5000. They catch repeated options and feed the checks after
  // the loop.
  bool haveMovie = false, haveOut = false, haveAt = false, haveThreads = false;
  bool haveStart = false, haveEnd = false, endOfOptions = false;
  bool haveQuality = false, haveFps = false, haveWidth = false, haveHeight = false;
  bool haveLoop = false, haveMaxSize = false;
  bool haveCaption = false, haveCaptionAt = false, haveCaptionSize = false;
  bool haveMin = false, haveMax = false;  // find-loop and --seamless
  bool haveSpeed = false, haveCrop = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is too short to be an option and is taken as the movie's path. After "--" every
    // argument is a path, so a movie whose name starts with a dash can still be given.
    const bool isOption = !endOfOptions && a.size() > 1 && a[0] == '-';
    if (!isOption) {
      if (haveMovie) return fail("more than one movie given ('" + o.movie + "', '" + a + "')");
      o.movie = a;
      haveMovie = true;
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
      continue;
    }
    // Options with a value take it from the next argument or after '='.
    std::string name = a, value;
    bool inlineValue = false;
    // Splits at the first '=', so "--caption=a=b" has the value "a=b". Only names starting with
    // "--" are split: "-o=x.gif" stays whole and ends as an unknown option.
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    auto allowed = [&](std::initializer_list<Command> cmds) {
      return std::find(cmds.begin(), cmds.end(), o.command) != cmds.end();
    };
    // Call this at most once per option: without an inline value it advances the loop's i, so that
    // the next round skips the value. The next argument is taken even when it starts with a dash.
    // An inline value may be empty, as in "--output=", and still counts as present.
    auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto timeValue = [&](int32_t* into, bool* seen) -> std::string {
      if (*seen) return name + " given twice";
      if (!takeValue()) return name + " needs a time";
      auto t = ParseTime(value);
      if (!t)
        return "bad time '" + value + "' for " + name +
               " (milliseconds, h:mm:ss[.mmm] or m:ss[.mmm])";
      *into = *t;
      *seen = true;
      return {};
    };

    // A whole number from lo to hi for a choice given at most once.
    auto numberValue = [&](bool* seen, int64_t lo, int64_t hi, const std::string& what,
                           int64_t* into) -> std::string {
      if (*seen) return name + " given twice";
      if (!takeValue()) return name + " needs " + what;
      // Digits enforces hi and the next line lo. The value stays 64 bits wide here; each caller
      // narrows it, which is sound because the hi it passed fits the narrower field.
      auto n = Digits(value, hi);
      if (!n || *n < lo)
        return "bad " + what + " '" + value + "' for " + name + " (a whole number from " +
               std::to_string(lo) + " to " + std::to_string(hi) + ")";
      *into = *n;
      *seen = true;
      return {};
    };
    // Most options belong to export and estimate alone. Each branch below tests the command along
    // with the name, so an option given to the wrong command falls through to the unknown option
    // error, which names the command.
    const bool choice = allowed({Command::Export, Command::Estimate});
    // find-loop takes the range, the frame rate and --quiet of the exports.
    const bool finder = o.command == Command::FindLoop;

    // Accepted by name for every command so that those without an output file get a clearer
    // message than the general one.
    if (name == "-o" || name == "--output") {
      if (o.command == Command::Info || o.command == Command::Estimate || finder)
        return fail(cmd + " writes no file: " + name + " is not an option of " + cmd);
      if (haveOut) return fail(name + " given twice");
      // The empty check is needed for "--output=" and for an empty next argument, both of which
      // takeValue reports as a value.
      if (!takeValue() || value.empty()) return fail(name + " needs a file name");
      o.output = value;
      haveOut = true;
    } else if ((name == "--start" || name == "--end") && (choice || finder)) {
      std::string err =
          name == "--start" ? timeValue(&o.startMs, &haveStart) : timeValue(&o.endMs, &haveEnd);
      if (!err.empty()) return fail(err);
    } else if (name == "--at" && allowed({Command::Still})) {
      std::string err = timeValue(&o.atMs, &haveAt);
      if (!err.empty()) return fail(err);
    } else if (name == "--quality" && choice) {
      int64_t q = 0;
      std::string err = numberValue(&haveQuality, kMinQuality, kMaxQuality, "quality", &q);
      if (!err.empty()) return fail(err);
      o.quality = int(q);
    } else if ((name == "--width" || name == "--height") && choice) {
      int64_t side = 0;
      const bool isWidth = name == "--width";
      std::string err = numberValue(isWidth ? &haveWidth : &haveHeight, 1, kMaxGifSide,
                                    isWidth ? "width" : "height", &side);
      if (!err.empty()) return fail(err);
      (isWidth ? o.width : o.height) = int32_t(side);
    } else if (name == "--loop" && choice) {
      int64_t plays = 0;
      std::string err = numberValue(&haveLoop, 0, kMaxLoopPlays, "loop count", &plays);
      if (!err.empty()) return fail(err);
      o.loop = int(plays);
    } else if (name == "--fps" && (choice || finder)) {
      if (haveFps) return fail("--fps given twice");
      if (!takeValue()) return fail("--fps needs a frame rate");
      auto fps = ParseFrameRate(value);
      if (!fps)
        return fail("bad frame rate '" + value +
                    "' for --fps (frames per second above 0, such as 25 or 12.5)");
      o.fps = *fps;
      haveFps = true;
    } else if (name == "--max-size" && choice) {
      if (haveMaxSize) return fail("--max-size given twice");
      if (!takeValue()) return fail("--max-size needs a size");
      auto bytes = ParseByteSize(value);
      if (!bytes)
        return fail("bad size '" + value +
                    "' for --max-size (bytes, or with K = 1000 or M = 1000000: 500K, 8M, 1.5M)");
      o.maxBytes = *bytes;
      haveMaxSize = true;
    } else if ((name == "--caption" || name == "--caption-at" || name == "--caption-size") &&
               choice) {
      // The null pointer tells CaptionOption that no argument was left, which differs from an
      // empty value. takeValue runs before the check for a repeated option, but as that check
      // fails the whole parse, the argument it consumed does not matter.
      std::string err = CaptionOption(name, takeValue() ? &value : nullptr, &o,
                                      name == "--caption"      ? &haveCaption
                                      : name == "--caption-at" ? &haveCaptionAt
                                                               : &haveCaptionSize);
      if (!err.empty()) return fail(err);
    } else if (name == "--speed" && choice) {
      if (haveSpeed) return fail("--speed given twice");
      if (!takeValue()) return fail("--speed needs a factor");
      auto speed = ParseSpeed(value);
      if (!speed)
        return fail("bad speed '" + value +
                    "' for --speed (a factor from 0.1 to 10 with at most three decimals, such as "
                    "2 or 0.5)");
      o.speed = *speed;
      haveSpeed = true;
    } else if ((name == "--reverse" || name == "--bounce") && !inlineValue && choice) {
      (name == "--reverse" ? o.reverse : o.bounce) = true;
    } else if (name == "--crop" && choice) {
      if (haveCrop) return fail("--crop given twice");
      if (!takeValue()) return fail("--crop needs a region");
      auto crop = ParseCrop(value);
      if (!crop)
        return fail("bad crop '" + value +
                    "' for --crop (W:H:X:Y: a region W x H pixels wide and high, W and H from 1, "
                    "its top-left corner X, Y from 0)");
      o.crop = *crop;
      haveCrop = true;
    } else if (name == "--threads" && choice) {
      if (haveThreads) return fail("--threads given twice");
      if (!takeValue()) return fail("--threads needs a number");
      auto n = Digits(value, 4096);
      if (!n || *n < 1)
        return fail("bad thread count '" + value + "' (a whole number from 1 to 4096)");
      o.threads = static_cast<int>(*n);
      haveThreads = true;
    } else if ((name == "--half" || name == "--quiet" || name == "-q") && !inlineValue && choice) {
      (name == "--half" ? o.half : o.quiet) = true;
    } else if ((name == "--quiet" || name == "-q") && !inlineValue && finder) {
      o.quiet = true;
      // ---- find-loop and --seamless ----
    } else if ((name == "--min" || name == "--max") && (choice || finder)) {
      // Export and estimate accept these even before --seamless has been seen, as it may follow
      // later; the check after the loop refuses them when it never came.
      std::string err =
          name == "--min" ? timeValue(&o.loopMinMs, &haveMin) : timeValue(&o.loopMaxMs, &haveMax);
      if (!err.empty()) return fail(err);
    } else if (name == "--seamless" && !inlineValue && choice) {
      // Plain switches like this one may be repeated without an error. With an inline value, as in
      // "--seamless=1", the branch does not match and the option is reported as unknown.
      o.seamless = true;
    } else {
      return fail("unknown option '" + name + "' for " + cmd);
    }
  }

  if (!haveMovie) return fail(cmd + " needs a movie file");
  // Of the commands that reach this point, export and still are the two that write a file.
  if (o.command != Command::Info && o.command != Command::Estimate &&
      o.command != Command::FindLoop && !haveOut)
    return fail(cmd + " needs -o OUTPUT");
  if (o.command == Command::Still && !haveAt) return fail("still needs --at T");
  if (o.command == Command::Still && StillFormatFor(o.output) == StillFormat::Unknown)
    return fail("cannot tell the image format of '" + o.output +
                "': use .gif, .png, .jpg or .jpeg");
  if (o.half && (haveWidth || haveHeight))
    return fail(std::string("--half cannot be combined with ") +
                (haveWidth ? "--width" : "--height") + ": give the size you want instead");
  if ((haveCaptionAt || haveCaptionSize) && !haveCaption)
    return fail(std::string(haveCaptionAt ? "--caption-at" : "--caption-size") +
                " needs --caption TEXT");
  if (o.reverse && o.bounce)
    return fail("--reverse cannot be combined with --bounce: a bounce plays forward, then back");
  // The default end takes part in this check: --start 6000 without --end is compared with 5000 and
  // refused. A range with equal ends passes. With --seamless the check is skipped because the end
  // is still to be chosen, and find-loop has its own further down.
  if ((o.command == Command::Export || o.command == Command::Estimate) && !o.seamless &&
      o.endMs < o.startMs)
    return fail("the range ends before it starts (--end " + std::to_string(o.endMs) +
                " < --start " + std::to_string(o.startMs) + ")");

  // ---- find-loop and --seamless ----
  o.endGiven = haveEnd;
  const bool finder = o.command == Command::FindLoop;
  if ((haveMin || haveMax) && !finder && !o.seamless)
    return fail(std::string(haveMin ? "--min" : "--max") +
                " is a loop length: it goes with --seamless (or find-loop)");
  if (o.seamless && haveEnd)
    return fail("--seamless chooses the end: give --max, the longest loop, instead of --end");
  if (o.seamless && o.bounce)
    return fail(
        "--seamless cannot be combined with --bounce: a bounce turns back at each end, "
        "so it has no seam");
  // Loop lengths are checked against the frame grid before the movie is opened. Without --end the
  // start stands in for the unknown end, so a complaint about the range itself means nothing then,
  // and the switch below lets those two cases pass. The checks on --min and --max do not need the
  // end.
  if (finder || o.seamless) {
    const LoopSearch s = LoopSearchOf(o, haveEnd ? o.endMs : o.startMs);
    // Marks a length the user did not type as the default, so that an error about it does not seem
    // to come from nowhere.
    const std::string min = "--min " + std::to_string(s.min_ms) + (haveMin ? "" : " (the default)");
    const std::string max = "--max " + std::to_string(s.max_ms) + (haveMax ? "" : " (the default)");
    const std::string step = LoopStepText(s);
    char rate[64];
    // Turns the step back into a rate for the message, to four significant digits: a step of 40 ms
    // reads as 25 frames per second, one of 30 ms as 33.33.
    std::snprintf(rate, sizeof rate, "%.4g frames per second", 1000.0 / s.step_ms);
    char speed[48] = "";
    if (s.speed != kNormalSpeed)
      std::snprintf(speed, sizeof speed, " and --speed %g", s.speed / double(kNormalSpeed));
    switch (LoopProblemOf(s)) {
      case LoopProblem::MinBelowStep:
        return fail(min + " is below one frame step (" + step + " of the movie at " + rate + speed +
                    ")");
      case LoopProblem::MinAboveMax:
        return fail(min + " is above " + max);
      case LoopProblem::NoWholeLength:
        return fail("no loop length from " + min + " to " + max +
                    " is a whole number of frame steps (" + step + ")");
      case LoopProblem::EndBeforeStart:
        if (haveEnd)
          return fail("the range ends before it starts (--end " + std::to_string(o.endMs) +
                      " < --start " + std::to_string(o.startMs) + ")");
        break;
      case LoopProblem::RangeTooShort:
        if (haveEnd)
          return fail("the range from --start " + std::to_string(o.startMs) + " to --end " +
                      std::to_string(o.endMs) + " is shorter than " + min);
        break;
      default:
        break;
    }
  }
  // The options are handed over only here, after every check has passed, so no failure above can
  // leave a half-checked set in the result.
  r.options = o;
  return r;
}

}  // namespace flickerloom::cli
