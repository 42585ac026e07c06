// find-loop and --seamless of the real flickerloom-cli on movies made to
// repeat: what it ranks first, the lines it prints, the end --seamless
// chooses for an export (read back by giflib) and an estimate, its errors,
// Ctrl-C and the progress bar.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "engine/TimeText.h"
#include "tests/cli/ChildProcess.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/Giflib.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using clitest::ChildResult;

namespace {

// A path set at build time. The tests run this binary as a child process and judge it by its exit
// status, its output and error text, and the files it leaves, so the wording of its messages is
// part of what they check.
const std::string kCli = FLICKERLOOM_CLI_PATH;

// The movies, made once: scenes that repeat every `period` frames.
struct MovieCase {
  const char* name;
  int fps;
  // Passed on as spec.period, where 0 asks for a movie without repetition. The period in ms is
  // period * 1000 / fps, so 30 frames at 25 a second make the 1200 that the case tables give for
  // p1200.
  int period;  // frames
  int frames;
};

constexpr MovieCase kMovies[] = {
    {"p1200", 25, 30, 250},  // 1.2 s, on the 100 ms grid; 10 s
    {"p1400", 25, 35, 200},  // 1.4 s; 8 s
    {"p2000", 20, 40, 200},  // 2 s at 20 frames a second; 10 s
    {"p1080", 25, 27, 200},  // 1.08 s, off the 100 ms grid; 8 s
    {"plain", 25, 0, 75},    // never repeats; 3 s
};

// Base of every fixture below. googletest calls the inherited static set-up and tear-down around
// each suite, so each suite makes its own set of movies, and the tests within a suite share them
// and the folder. Files written through Tmp() therefore need names that differ from test to test.
class CliLoop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("flickerloom-loop-test");
    movies_ = new std::map<std::string, std::string>;
    for (const MovieCase& m : kMovies) {
      fixtures::MovieSpec spec;
      spec.path = dir_->File(std::string(m.name) + ".avi");
      spec.width = 160;
      spec.height = 120;
      spec.fpsNum = m.fps;
      spec.frames = m.frames;
      spec.period = m.period;
      spec.pattern = fixtures::Pattern::Scene;
      std::string error;
      // A fatal failure returns from the set-up at once. Movies not yet made are then missing from
      // the map, and Movie() throws for them.
      ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
      (*movies_)[m.name] = spec.path;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete movies_;
  }
  // at() throws on a name that is not in kMovies, where operator[] would insert an empty path and
  // hand that to the tool.
  static std::string Movie(const std::string& name) { return movies_->at(name); }
  static std::string Tmp(const std::string& name) { return dir_->File(name); }

  // Allocated in SetUpTestSuite and freed in TearDownTestSuite. The derived fixtures use these
  // same two pointers, which works because suites run one after another.
  static testsupport::TempDir* dir_;
  static std::map<std::string, std::string>* movies_;
};
testsupport::TempDir* CliLoop::dir_ = nullptr;
std::map<std::string, std::string>* CliLoop::movies_ = nullptr;

// The -1 defaults stay when a line's times cannot be parsed, so such a line also fails the
// caller's check against the start of the range.
struct Line {
  int32_t start = -1, end = -1;
  double score = -1;
};

// find-loop's lines: START END SCORE, times as h:mm:ss.mmm, the score with two
// decimals. A line of any other form fails the test.
std::vector<Line> Lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    std::string a, b, score, rest;
    // On a well-formed line the fourth read finds nothing and leaves `rest` empty; a fourth word
    // on the line ends up there and fails the check below.
    words >> a >> b >> score >> rest;
    Line l;
    const auto s = flickerloom::ParseTimeText(a), e = flickerloom::ParseTimeText(b);
    // Formatting the parsed time again must give the same text, which rejects other spellings of a
    // time, such as plain milliseconds. The test for s and e comes first because both are
    // dereferenced after it. For the score, "0.25" passes with its point third from the end, while
    // ".25" is too short.
    EXPECT_TRUE(s && e && a == flickerloom::TimeTextMS(*s) && b == flickerloom::TimeTextMS(*e) &&
                rest.empty() && score.size() > 3 && score[score.size() - 3] == '.')
        << "line '" << text << "'";
    if (s && e) l = {*s, *e, std::stod(score)};
    // A malformed line is added too, so the number of entries stays the number of lines printed.
    lines.push_back(l);
  }
  return lines;
}

// How far a length lies from the nearest whole number (at least 1) of periods.
int32_t OffPeriods(int32_t length, int32_t period) {
  // Adding half a period before the division rounds to the nearest count: 5000 with period 1200
  // gives 5600 / 1200 = 4, so the distance is |5000 - 4800| = 200. The lower limit of 1 keeps
  // short lengths from matching zero periods: 500 gives 0, raised to 1, and a distance of 700
  // instead of 500.
  const int32_t n = std::max(1, (length + period / 2) / period);
  return std::abs(length - n * period);
}

// ---- the ranking on repeating movies ----------------------------------------

struct RankCase {
  const char* name;
  const char* movie;
  int32_t period_ms;
  std::vector<std::string> args;       // beyond find-loop MOVIE
  // In ms of movie time. `step` is one frame step, 1000 / fps: 50 at 20 frames a second, 80 at
  // 12.5. Rows that pass no --min, --max or --fps carry the tool's defaults of 1000, 6000 and 100,
  // so a changed default has to be changed here as well.
  int32_t start, end, min, max, step;  // what the args come to (end: the movie's end)
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in
// messages instead of the bytes of the struct.
void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter without a second testing::Test base, which CliLoop already
// brings.
class CliLoopRanking : public CliLoop, public testing::WithParamInterface<RankCase> {};

// Only the first line has to be near a whole number of periods. The others must merely keep to the
// range, the grid and the order of scores.
TEST_P(CliLoopRanking, PutsAWholeNumberOfPeriodsFirst) {
  const RankCase& c = GetParam();
  std::vector<std::string> args = {"find-loop", Movie(c.movie)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildResult r = clitest::Run(kCli, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Line> lines = Lines(r.out);
  // No option in the table changes how many loops are listed, so each case expects five. The check
  // is fatal because lines[0] is read next.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // One step of tolerance is needed because a period may fall between grid points. With 1080 ms
  // and a 100 ms step, 1100 is 20 off and 2200 is 40 off, and no exact multiple can be reached
  // below the 3000 ms limit.
  EXPECT_LE(OffPeriods(lines[0].end - lines[0].start, c.period_ms), c.step) << r.out;
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    SCOPED_TRACE("line " + std::to_string(k) + " of\n" + r.out);
    EXPECT_GE(l.start, c.start);
    EXPECT_LE(l.end, c.end);
    EXPECT_GE(l.end - l.start, c.min);
    EXPECT_LE(l.end - l.start, c.max);
    // The grid starts at the range's start, not at the movie's: with --start 250 and a step of
    // 100, valid times are 250, 350, 450 and so on.
    EXPECT_EQ((l.start - c.start) % c.step, 0);
    EXPECT_EQ((l.end - c.start) % c.step, 0);
    if (k > 0) {
      // A lower score is a better loop, so scores may rise or stay equal down the list.
      EXPECT_LE(lines[k - 1].score, l.score);
    }
  }
}

// The periods on the grid are whole numbers of steps: 1400 / 50 = 28 and 2000 / 80 = 25. An end in
// a row is the movie's own length unless --end sets an earlier one.
INSTANTIATE_TEST_SUITE_P(
    Table, CliLoopRanking,
    testing::Values(
        RankCase{"WholeMovieDefaults", "p1200", 1200, {}, 0, 10000, 1000, 6000, 100},
        RankCase{"RangeAndTwentyFramesASecond",
                 "p1400",
                 1400,
                 {"--start", "0:00:00.300", "--end", "6000", "--fps", "20", "--min", "500", "--max",
                  "3000"},
                 300,
                 6000,
                 500,
                 3000,
                 50},
        RankCase{"TwelveAndAHalfFramesASecond",
                 "p2000",
                 2000,
                 {"--fps", "12.5", "--max", "0:05"},
                 0,
                 10000,
                 1000,
                 5000,
                 80},
        RankCase{"PeriodOffTheGrid",
                 "p1080",
                 1080,
                 {"--start", "250", "--min", "1000", "--max", "3000"},
                 250,
                 8000,
                 1000,
                 3000,
                 100},
        // An --end past the movie stops at its end, where the last frame
        // held would loop perfectly with itself.
        RankCase{"EndPastTheMovie", "p1200", 1200, {"--end", "60000"}, 0, 10000, 1000, 6000, 100}),
    [](const testing::TestParamInfo<RankCase>& i) { return std::string(i.param.name); });

// ---- --seamless ----------------------------------------------------------------

// The end --seamless said on stderr, -1 when it said none.
int32_t SaidEnd(const std::string& err) {
  // Has to match the tool's message letter for letter, trailing space included, since the time is
  // read from directly behind it.
  const std::string key = "seamless loop: --end ";
  const size_t at = err.find(key);
  if (at == std::string::npos) return -1;
  // Eleven characters are the length of h:mm:ss.mmm with a one-digit hour, as in 0:00:02.500.
  // Whatever follows the time in the message is cut off before parsing.
  const auto t = flickerloom::ParseTimeText(err.substr(at + key.size(), 11));
  return t ? *t : -1;
}

// Like RankCase but without an end, which the tool chooses and SaidEnd() reads back. `start`
// repeats what --start in `args` says, or 0 without it, and `step` is in movie time, so --speed
// stretches it.
struct SeamlessCase {
  const char* name;
  const char* movie;
  int32_t period_ms;
  std::vector<std::string> args;
  int32_t start, min, max, step;
};

void PrintTo(const SeamlessCase& c, std::ostream* os) { *os << c.name; }

class CliSeamless : public CliLoop, public testing::WithParamInterface<SeamlessCase> {};

// `command` with the case's options and that end, less the loop's own.
std::vector<std::string> WithEnd(std::vector<std::string> command,
                                 const std::vector<std::string>& args, int32_t end) {
  // The end goes in as plain milliseconds, while the tool reported it as h:mm:ss.mmm. Both forms
  // have to mean the same moment for the comparisons to hold.
  command.insert(command.end(), {"--end", std::to_string(end)});
  for (size_t k = 0; k < args.size(); ++k) {
    // Loop lengths belong to the search, and export refuses --max without --seamless. The extra
    // ++k drops the option's value too. For end 2400, "--start 1000 --fps 25 --min 600 --max 2000"
    // becomes "--end 2400 --start 1000 --fps 25".
    if (args[k] == "--min" || args[k] == "--max") {
      ++k;
      continue;
    }
    command.push_back(args[k]);
  }
  return command;
}

// Takes the end from the tool's own message, checks it against the case's limits and period, then
// checks that the GIF really has that length.
TEST_P(CliSeamless, ExportEndsTheGifAtTheBestLoop) {
  const SeamlessCase& c = GetParam();
  const std::string out = Tmp(std::string(c.name) + ".gif");
  std::vector<std::string> args = {"export", Movie(c.movie), "-o", out, "--seamless"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildResult r = clitest::Run(kCli, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const int32_t end = SaidEnd(r.err);
  // Fatal, because -1 from SaidEnd() would make every length computed below meaningless.
  ASSERT_GT(end, 0) << r.err;
  EXPECT_GE(end - c.start, c.min);
  EXPECT_LE(end - c.start, c.max);
  EXPECT_EQ((end - c.start) % c.step, 0);
  EXPECT_LE(OffPeriods(end - c.start, c.period_ms), c.step) << r.err;

  const testsupport::GiflibFile gif(out);
  ASSERT_TRUE(gif.ok());
  // One image per step, with the frame at the end itself left out, since the loop returns to the
  // first frame there. At twice the speed, 300 to 2700 gives 2400 / 200 = 12 images.
  EXPECT_EQ(gif->ImageCount, (end - c.start) / c.step);

  // --quiet says nothing and chooses the same.
  args.push_back("--quiet");
  // Writes to the same path again. With nothing on stderr the chosen end cannot be read, so the
  // number of images is what shows that the choice is the same.
  ChildResult quiet = clitest::Run(kCli, args);
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(testsupport::GiflibFile(out)->ImageCount, (end - c.start) / c.step);
}

// The search runs beside the export (forward): the bytes are still those of
// the export given the end it found, on one thread and on several.
TEST_P(CliSeamless, ExportIsTheExportOfTheChosenEnd) {
  const SeamlessCase& c = GetParam();
  // Each thread count gets its own pair of output names, and the export with the fixed end uses
  // the same count as the seamless one.
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const std::string out = Tmp(std::string(c.name) + "-threads" + threads + ".gif");
    std::vector<std::string> args = {"export",     Movie(c.movie), "-o",   out,
                                     "--seamless", "--threads",    threads};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildResult r = clitest::Run(kCli, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int32_t end = SaidEnd(r.err);
    ASSERT_GT(end, 0) << r.err;

    const std::string given = Tmp(std::string(c.name) + "-given" + threads + ".gif");
    ChildResult fixed = clitest::Run(
        kCli, WithEnd({"export", Movie(c.movie), "-o", given, "--threads", threads}, c.args, end));
    ASSERT_EQ(fixed.exitCode, 0) << fixed.err;
    // "NAME: N frames, WxH, ..." alike but for the name.
    ASSERT_EQ(r.out.rfind(out, 0), 0u) << r.out;
    // rfind with position 0 tests for a prefix. Both outputs must begin with their own path,
    // because the next comparison cuts off exactly that many characters.
    ASSERT_EQ(fixed.out.rfind(given, 0), 0u) << fixed.out;
    EXPECT_EQ(r.out.substr(out.size()), fixed.out.substr(given.size()));
    const testsupport::Bytes bytes = testsupport::ReadFile(out);
    // Two empty results would compare equal and let the test pass without any GIF.
    ASSERT_FALSE(bytes.empty());
    // Compared inside EXPECT_TRUE so that a difference does not print both files byte by byte, as
    // EXPECT_EQ would.
    EXPECT_TRUE(bytes == testsupport::ReadFile(given)) << "the GIFs differ";
  }
}

TEST_P(CliSeamless, EstimateIsTheEstimateOfTheChosenRange) {
  const SeamlessCase& c = GetParam();
  std::vector<std::string> args = {"estimate", Movie(c.movie), "--seamless"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildResult seamless = clitest::Run(kCli, args);
  ASSERT_EQ(seamless.exitCode, 0) << seamless.err;
  const int32_t end = SaidEnd(seamless.err);
  ASSERT_GT(end, 0) << seamless.err;
  EXPECT_LE(OffPeriods(end - c.start, c.period_ms), c.step) << seamless.err;

  ChildResult fixed = clitest::Run(kCli, WithEnd({"estimate", Movie(c.movie)}, c.args, end));
  ASSERT_EQ(fixed.exitCode, 0) << fixed.err;
  // The chosen end is reported on stderr, so stdout can be compared whole. It holds no file name
  // that would have to be cut off.
  EXPECT_EQ(seamless.out, fixed.out);
}

// Rows without --min, --max or --fps rely on the defaults of 1000, 6000 and 100. At 25 frames a
// second the step is 40, and the 1400 ms period is 35 of them. The other rows change direction,
// crop, quality or size, which must not move the loop off a whole period.
INSTANTIATE_TEST_SUITE_P(
    Table, CliSeamless,
    testing::Values(
        SeamlessCase{"Defaults", "p1200", 1200, {"--start", "500"}, 500, 1000, 6000, 100},
        SeamlessCase{"ShortLoopsAtTwentyFive",
                     "p1400",
                     1400,
                     {"--start", "1000", "--fps", "25", "--min", "600", "--max", "2000"},
                     1000,
                     600,
                     2000,
                     40},
        // The grid in movie time: every 200 ms at twice the speed.
        SeamlessCase{"TwiceTheSpeed",
                     "p1200",
                     1200,
                     {"--start", "300", "--speed", "2", "--max", "5000"},
                     300,
                     1000,
                     5000,
                     200},
        SeamlessCase{"BackwardsCropped",
                     "p1400",
                     1400,
                     {"--start", "700", "--reverse", "--crop", "80:60:40:30"},
                     700,
                     1000,
                     6000,
                     100},
        SeamlessCase{"QualityNinetyCutShort",
                     "p1200",
                     1200,
                     {"--start", "200", "--quality", "90", "--max", "4000"},
                     200,
                     1000,
                     4000,
                     100},
        SeamlessCase{"FineEncoderHalved",
                     "p2000",
                     2000,
                     {"--quality", "60", "--half", "--max", "3000"},
                     0,
                     1000,
                     3000,
                     100}),
    [](const testing::TestParamInfo<SeamlessCase>& i) { return std::string(i.param.name); });

// ---- errors --------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  // A placeholder is replaced only when it is the entire argument; inside a longer one it would
  // reach the tool as written.
  std::vector<std::string> args;  // "{movie}" is the plain movie, "{out}" an output file
  // 2 in the rows where the options alone are refused, 1 in those where the movie's length
  // decides.
  int status;
  // Looked for directly behind the "flickerloom-cli: " prefix, so it must be the beginning of the
  // message, though it may stop short of its end.
  const char* errHas;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CliLoopErrors : public CliLoop, public testing::WithParamInterface<ErrorCase> {};

TEST_P(CliLoopErrors, ExitWithTheStatusAndTouchNoFile) {
  const ErrorCase& c = GetParam();
  // An output there from before stays as it was.
  const std::string out = Tmp(std::string(c.name) + ".gif");
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the tool starts.
  std::ofstream(out) << "an older file";
  std::vector<std::string> args;
  for (std::string a : c.args)
    args.push_back(a == "{movie}" ? Movie("plain") : a == "{out}" ? out : a);
  ChildResult r = clitest::Run(kCli, args);
  EXPECT_EQ(r.exitCode, c.status) << r.err;
  // Searched for anywhere in stderr, so other text may stand before or after the error.
  EXPECT_NE(r.err.find(std::string("flickerloom-cli: ") + c.errHas), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::ReadText(out), "an older file");
  std::vector<std::string> left;
  // Lists the folder for files left beside the output, whether the tool would add a prefix or a
  // suffix to the name. The dot after the case's name keeps out a case whose longer name begins
  // alike, such as SeamlessMinBelowAStepAtASpeed for SeamlessMinBelowAStep.
  for (const auto& entry : fs::directory_iterator(fs::path(out).parent_path()))
    if (entry.path().filename().string().find(std::string(c.name) + ".") != std::string::npos)
      left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{std::string(c.name) + ".gif"}) << "nothing beside it";
}

// The numbers follow from the 3000 ms movie and the defaults. From --start 2500 a loop of 1000
// would end at 3500, past the end. Between 1050 and 1090 lies no multiple of 100. At --speed 2 one
// 100 ms output frame covers 200 ms of the movie, so --min 150 is too short.
INSTANTIATE_TEST_SUITE_P(
    Table, CliLoopErrors,
    testing::Values(
        ErrorCase{"MinAboveMax",
                  {"find-loop", "{movie}", "--min", "3000", "--max", "2000"},
                  2,
                  "--min 3000 is above --max 2000"},
        ErrorCase{"MinAboveTheDefaultMax",
                  {"find-loop", "{movie}", "--min", "0:07"},
                  2,
                  "--min 7000 is above --max 6000 (the default)"},
        ErrorCase{"MinBelowAStep",
                  {"find-loop", "{movie}", "--min", "30", "--fps", "25"},
                  2,
                  "--min 30 is below one frame step (40 ms of the movie at 25 frames per second)"},
        ErrorCase{"NoWholeLength",
                  {"find-loop", "{movie}", "--min", "1050", "--max", "1090"},
                  2,
                  "no loop length from --min 1050 to --max 1090 is a whole number of frame "
                  "steps (100 ms)"},
        ErrorCase{"RangeShorterThanMin",
                  {"find-loop", "{movie}", "--start", "1000", "--end", "1500"},
                  2,
                  "the range from --start 1000 to --end 1500 is shorter than --min 1000"},
        ErrorCase{"RangeEndsBeforeItStarts",
                  {"find-loop", "{movie}", "--start", "2000", "--end", "1500"},
                  2,
                  "the range ends before it starts"},
        // The movie is 3 s long: only the movie can tell.
        ErrorCase{"MovieEndsTooSoon",
                  {"find-loop", "{movie}", "--start", "2500"},
                  1,
                  "no loop of --min 1000 ms fits between --start 0:00:02.500 and the movie's "
                  "end at 0:00:03.000"},
        ErrorCase{"EndPastTheMovieTooSoon",
                  {"find-loop", "{movie}", "--start", "2500", "--end", "9000"},
                  1,
                  "no loop of --min 1000 ms fits"},
        ErrorCase{"FindLoopWritesNoFile",
                  {"find-loop", "{movie}", "-o", "{out}"},
                  2,
                  "find-loop writes no file"},
        ErrorCase{"FindLoopTakesNoChoices",
                  {"find-loop", "{movie}", "--quality", "90"},
                  2,
                  "unknown option '--quality' for find-loop"},
        ErrorCase{"SeamlessPastTheMovie",
                  {"export", "{movie}", "-o", "{out}", "--start", "2500", "--seamless"},
                  1,
                  "no loop of --min 1000 ms fits between --start 0:00:02.500"},
        ErrorCase{"SeamlessEstimatePastTheMovie",
                  {"estimate", "{movie}", "--start", "0:05", "--seamless", "--min", "500"},
                  1,
                  "no loop of --min 500 ms fits"},
        ErrorCase{"SeamlessWithAnEnd",
                  {"export", "{movie}", "-o", "{out}", "--seamless", "--end", "2000"},
                  2,
                  "--seamless chooses the end"},
        ErrorCase{"SeamlessMinBelowAStep",
                  {"export", "{movie}", "-o", "{out}", "--seamless", "--fps", "5", "--min", "100"},
                  2,
                  "--min 100 is below one frame step (200 ms of the movie at 5 frames per second)"},
        ErrorCase{
            "SeamlessMinBelowAStepAtASpeed",
            {"export", "{movie}", "-o", "{out}", "--seamless", "--speed", "2", "--min", "150"},
            2,
            "--min 150 is below one frame step (200 ms of the movie at 10 frames per second "
            "and --speed 2)"},
        ErrorCase{"SeamlessBounce",
                  {"export", "{movie}", "-o", "{out}", "--seamless", "--bounce"},
                  2,
                  "--seamless cannot be combined with --bounce"},
        ErrorCase{"MaxWithoutSeamless",
                  {"export", "{movie}", "-o", "{out}", "--max", "2000"},
                  2,
                  "--max is a loop length: it goes with --seamless (or find-loop)"},
        ErrorCase{"SeamlessIsNotForFindLoop",
                  {"find-loop", "{movie}", "--seamless"},
                  2,
                  "unknown option '--seamless' for find-loop"}),
    [](const testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// ---- Ctrl-C and the progress bar -----------------------------------------------

// A movie of 100 s at 50 frames a second, small and quickly made: a search of
// every frame lasts far longer than a test.
std::string LongMovie(const std::string& path) {
  fixtures::MovieSpec spec;
  spec.path = path;
  spec.codec = "mjpeg";
  spec.width = 64;
  spec.height = 48;
  spec.frames = 2500;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
  EXPECT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
  return spec.path;
}

// The tool run with `args`, Ctrl-C as soon as it catches it; what it did.
ChildResult Interrupted(const std::vector<std::string>& args) {
  clitest::Child child(kCli, args);
  // Polls about once a millisecond, up to 3000 times. A signal sent before the tool has installed
  // its handler would kill it by default action, without its message or its own exit status.
  for (int i = 0; i < 3000 && !child.Catches(SIGINT); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reports a wait that ran out. It is not fatal, so the child is still signalled and waited for.
  EXPECT_TRUE(child.Catches(SIGINT));
  child.Signal(SIGINT);
  return child.Wait();
}

TEST_F(CliLoop, CtrlCStopsTheSearch) {
  // Every pair of the long movie's frames.
  ChildResult r = Interrupted({"find-loop", LongMovie(Tmp("long.mov")), "--fps", "50", "--min",
                               "20", "--max", "100000", "--quiet"});
  // 130 is the shell convention of 128 plus the signal number, 2 for SIGINT.
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("flickerloom-cli: cancelled"), std::string::npos) << r.err;
  // A cancelled search prints no partial ranking.
  EXPECT_EQ(r.out, "");
}

TEST_F(CliLoop, CtrlCDuringTheSeamlessSearchWritesNoFile) {
  // The search of every frame of the long movie, with the export beside it.
  const std::string out = Tmp("cancelled.gif");
  // Gives the export something to destroy: the test then sees whether cancelling leaves the
  // earlier output untouched.
  std::ofstream(out) << "an older file";
  ChildResult r =
      Interrupted({"export", LongMovie(Tmp("long-export.mov")), "-o", out, "--seamless", "--fps",
                   "50", "--quality", "90", "--min", "20", "--max", "100000", "--quiet"});
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("flickerloom-cli: cancelled: no file written"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::ReadText(out), "an older file");
  // The export was already running beside the search, so an unfinished file of its own must be
  // gone as well.
  EXPECT_TRUE(testsupport::PartsBeside(out).empty());
}

TEST_F(CliLoop, ProgressBarOnATerminalOnly) {
  ChildResult shown = clitest::RunOnTerminal(kCli, {"find-loop", Movie("p1200")});
  EXPECT_EQ(shown.exitCode, 0) << shown.out;
  EXPECT_NE(shown.out.find("100%"), std::string::npos) << shown.out;
  ChildResult quiet = clitest::RunOnTerminal(kCli, {"find-loop", Movie("p1200"), "--quiet"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out;
  EXPECT_EQ(quiet.out.find("%"), std::string::npos) << quiet.out;
  // --quiet removes the bar but not the result. Lines() can read terminal output as it is, because
  // a carriage return before the line break counts as white space to >>.
  EXPECT_EQ(Lines(quiet.out).size(), 5u) << quiet.out;
}

TEST_F(CliLoop, SeamlessExportEndsTheSearchsBarBeforeItSaysTheEnd) {
  // The export runs beside the search and may be writing by the time the
  // end is said: the search's bar still ends as a finished search.
  ChildResult r = clitest::RunOnTerminal(
      kCli, {"export", Movie("p1200"), "-o", Tmp("bars.gif"), "--seamless", "--quality", "90"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The terminal delivers stdout and stderr as one text in the order written. This position
  // divides what came before the message from what came after it.
  const size_t said = r.out.find("flickerloom-cli: seamless loop: --end");
  ASSERT_NE(said, std::string::npos) << r.out;
  const std::string before = r.out.substr(0, said);
  // The bar is redrawn after a '\r', and its finished line ends in "\r\n". Starting the backward
  // search at size - 3 steps over that final pair and finds the '\r' before the last drawing.
  // Without any '\r' there, npos + 1 is 0 and the whole text is taken.
  const std::string last_drawn = before.substr(before.rfind('\r', before.size() - 3) + 1);
  EXPECT_NE(last_drawn.find("searching"), std::string::npos) << last_drawn;
  EXPECT_NE(last_drawn.find("100%"), std::string::npos) << last_drawn;
  // Searched from the message onwards, so the export's own bar has to appear after the end was
  // said; an earlier drawing would not count.
  EXPECT_NE(r.out.find("writing", said), std::string::npos) << r.out;
}

}  // namespace
