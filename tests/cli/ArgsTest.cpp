/*
 * Checks how the command line turns text into values: times, speeds, sizes, frame rates and whole
 * argument lists, and also the progress line and the step from UTF-8 to UTF-16. Accepted argument
 * lists pass through ParseArgs, and many go on through ChoicesOf or LoopSearchOf, so that the
 * tests see the values an export or a loop search would work with. Refused lists are rows of
 * several tables that share one parameterized test, which looks for a piece of the error text.
 * Limits are mostly tested in pairs, the last accepted value and the first refused one.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "cli/CliArgs.h"
#include "cli/ProgressBar.h"
#include "cli/Utf8.h"

using namespace flickerloom::cli;
using flickerloom::ExportChoices;
using flickerloom::IsClassic;

namespace {

// A case's name from its text: letters and digits kept, every run of other
// characters one underscore, after the case's place in its table (two cases
// may read alike once the punctuation is gone).
std::string CaseName(size_t index, const std::string& text) {
  std::string name = std::to_string(index);
  // Starts as true so that an underscore also parts the index from the first word: index 3 with
  // "bad time 'soon'" gives "3_bad_time_soon".
  bool gap = true;
  // Bytes are taken as unsigned because std::isalnum is undefined for negative values, which the
  // bytes of non-ASCII text can be where char is signed.
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      if (gap) name += '_';
      name += char(c);
      gap = false;
    } else {
      gap = true;
    }
    // Keeps long texts from making long names. One round adds at most two characters, so the name
    // ends at 48 or 49.
    if (name.size() >= 48) break;
  }
  // A text without a letter or digit leaves only the index, which then gets a word of its own: the
  // empty time at index 19 becomes "19_empty".
  return name.size() > std::to_string(index).size() ? name : name + "_empty";
}

// One text and the milliseconds it stands for; nullopt means that the text must be refused.
struct TimeCase {
  const char* text;
  std::optional<int32_t> ms;
};

class ParseTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(ParseTimeTest, GivesMillisecondsOrRejects) {
  EXPECT_EQ(ParseTime(GetParam().text), GetParam().ms) << "'" << GetParam().text << "'";
}

// A plain number is milliseconds and takes no decimals, so "1.5" is refused. With colons the last
// field is seconds, and the fields after the first need two digits below 60, while the first may
// be larger: "90:00" is 90 minutes, 5400000 ms. One to three decimals are read as a fraction, so
// ".05" is 50 ms. The largest time is that of a signed 32-bit integer: 596:31:23.647 is 2147483 s
// and 647 ms, and one millisecond more is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTimeTest,
    testing::Values(TimeCase{"1500", 1500}, TimeCase{"0", 0}, TimeCase{"007", 7},
                    TimeCase{"2147483647", 2147483647}, TimeCase{"2147483648", std::nullopt},
                    TimeCase{"99999999999999999999", std::nullopt}, TimeCase{"0:00:01", 1000},
                    TimeCase{"1:02:03", 3723000}, TimeCase{"1:02:03.5", 3723500},
                    TimeCase{"0:00:06.250", 6250}, TimeCase{"0:00:00.007", 7},
                    TimeCase{"0:01.05", 1050}, TimeCase{"1:30", 90000}, TimeCase{"90:00", 5400000},
                    TimeCase{"25:00:00", 90000000}, TimeCase{"596:31:23.647", 2147483647},
                    TimeCase{"596:31:23.648", std::nullopt}, TimeCase{"596:31:24", std::nullopt},
                    TimeCase{"99999999:00:00", std::nullopt},
                    // malformed
                    TimeCase{"", std::nullopt}, TimeCase{"-5", std::nullopt},
                    TimeCase{"+5", std::nullopt}, TimeCase{"1.5", std::nullopt},
                    TimeCase{"1:5", std::nullopt}, TimeCase{"1:60", std::nullopt},
                    TimeCase{"1:00:60", std::nullopt}, TimeCase{"1:60:00", std::nullopt},
                    TimeCase{"1:2:03", std::nullopt}, TimeCase{"1:00:00:00", std::nullopt},
                    TimeCase{":30", std::nullopt}, TimeCase{"1:30.", std::nullopt},
                    TimeCase{"1:30.1234", std::nullopt}, TimeCase{"1:30.x", std::nullopt},
                    TimeCase{"1:3a", std::nullopt}, TimeCase{"15s", std::nullopt},
                    TimeCase{" 15", std::nullopt}),
    [](const testing::TestParamInfo<TimeCase>& i) { return CaseName(i.index, i.param.text); });

// Makes owned strings of the literals. The braces choose the vector's constructor from two
// iterators, since a pointer to a const char* cannot itself become a string.
std::vector<std::string> Words(std::initializer_list<const char*> w) {
  return {w.begin(), w.end()};
}

TEST(ParseArgs, ExportWithEveryOption) {
  // Mixes both ways to give a value, as the next word and after an equals sign, and both forms of
  // time, clock text and plain milliseconds.
  auto r = ParseArgs(Words({"export", "in.avi", "-o", "out.gif", "--start", "0:00:01", "--end=6000",
                            "--half", "--threads", "3", "--quiet"}));
  // Must be an ASSERT: the lines below dereference the optional, which is empty after an error.
  // The parser's reason is printed instead.
  ASSERT_TRUE(r.options) << r.error;
  const Options& o = *r.options;
  EXPECT_EQ(o.command, Command::Export);
  EXPECT_EQ(o.movie, "in.avi");
  EXPECT_EQ(o.output, "out.gif");
  EXPECT_EQ(o.startMs, 1000);
  EXPECT_EQ(o.endMs, 6000);
  EXPECT_TRUE(o.half);
  EXPECT_EQ(o.threads, 3);
  EXPECT_TRUE(o.quiet);
}

TEST(ParseArgs, ExportDefaultsAreTheGuiRange) {
  // The movie comes after the option here, so its place among the words does not matter.
  auto r = ParseArgs(Words({"export", "-o", "x.gif", "m.mov"}));
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->startMs, 0);
  EXPECT_EQ(r.options->endMs, 5000);
  EXPECT_FALSE(r.options->half);
  // 0 stands for no count given. It cannot be asked for by hand: "--threads 0" is among the
  // refused cases.
  EXPECT_EQ(r.options->threads, 0);
  EXPECT_FALSE(r.options->quiet);
}

TEST(ParseArgs, NamesAfterDoubleDashAreNotOptions) {
  // Two different rules are at work: -o takes the next word as its value even if that starts with
  // a dash, and after the double dash a word with a dash is a movie's name.
  auto r = ParseArgs(Words({"export", "-o", "-odd.gif", "--", "-movie.avi"}));
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->movie, "-movie.avi");
  EXPECT_EQ(r.options->output, "-odd.gif");
}

TEST(ParseArgs, StillAndInfoAndTheFlags) {
  // The extension in capitals must pass as well, since the parser refuses a still whose image
  // format it cannot tell from the name.
  auto still = ParseArgs(Words({"still", "m.mpg", "--at", "1:02.5", "-o", "f.JPEG"}));
  ASSERT_TRUE(still.options) << still.error;
  EXPECT_EQ(still.options->command, Command::Still);
  // One minute and 2.5 seconds: 60000 + 2500.
  EXPECT_EQ(still.options->atMs, 62500);

  auto info = ParseArgs(Words({"info", "m.mpg"}));
  ASSERT_TRUE(info.options) << info.error;
  EXPECT_EQ(info.options->command, Command::Info);

  EXPECT_EQ(ParseArgs(Words({"--help"})).options->command, Command::Help);
  EXPECT_EQ(ParseArgs(Words({"--version"})).options->command, Command::Version);
}

// A refused argument list and a piece of the message it must give. The piece also serves as the
// case's name where CaseName is used; the index in front keeps equal pieces apart.
struct BadCase {
  std::vector<std::string> args;
  const char* errorHas;
};

// Has no state of its own. Several tables below are instantiated on it, and each needs its own
// prefix, such as Table or Choices, because GoogleTest tells them apart by it.
class ParseArgsRejects : public testing::TestWithParam<BadCase> {};

TEST_P(ParseArgsRejects, WithAClearReason) {
  auto r = ParseArgs(GetParam().args);
  EXPECT_FALSE(r.options);
  // Looks for a part only, so the rest of the message may be reworded without touching the tables.
  EXPECT_NE(r.error.find(GetParam().errorHas), std::string::npos) << "error was: " << r.error;
}

// The basic faults of each command. "--start 9000" alone is refused because the default end is
// 5000, while "--start 6000 --end 5999" misses by a single millisecond. "dir.png/frame" shows that
// a dot in a directory's name gives no image format. A flag with a value, such as "--half=yes", is
// reported as an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseArgsRejects,
    testing::Values(
        BadCase{{}, "no command"}, BadCase{{"frobnicate", "m"}, "unknown command"},
        BadCase{{"export", "-o", "x.gif"}, "needs a movie"},
        BadCase{{"export", "m.avi"}, "needs -o"},
        BadCase{{"export", "m.avi", "-o"}, "needs a file name"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "-o", "b.gif"}, "twice"},
        BadCase{{"export", "m.avi", "n.avi", "-o", "a.gif"}, "more than one movie"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--start", "soon"}, "bad time 'soon'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--end"}, "needs a time"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--start", "6000", "--end", "5999"},
                "ends before"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--start", "9000"}, "ends before"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--threads", "0"}, "bad thread count"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--threads", "-2"}, "bad thread count"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--threads", "99999"}, "bad thread count"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--half=yes"}, "unknown option"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--at", "5"}, "unknown option '--at'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--fast"}, "unknown option '--fast'"},
        BadCase{{"still", "m.avi", "-o", "a.gif"}, "needs --at"},
        BadCase{{"still", "m.avi", "--at", "5", "-o", "a.bmp"}, "image format"},
        BadCase{{"still", "m.avi", "--at", "5", "-o", "dir.png/frame"}, "image format"},
        BadCase{{"still", "m.avi", "--at", "5", "-o", "a.png", "--half"}, "unknown option"},
        BadCase{{"info", "m.avi", "-o", "a.gif"}, "info writes no file"},
        BadCase{{"info"}, "needs a movie"}, BadCase{{"--help", "export"}, "no arguments"}),
    [](const testing::TestParamInfo<BadCase>& i) { return CaseName(i.index, i.param.errorHas); });

// Values just outside the limits, or in a form the parsers do not take. Quality stops at 100, and
// 65536 is one more than the 16 bits a GIF has for its width and its loop count. An option given
// twice is refused even when both values are the same, and --half clashes with a width or height
// in either order. The last rows check that still and info refuse options that belong to an
// export.
INSTANTIATE_TEST_SUITE_P(
    Choices, ParseArgsRejects,
    testing::Values(
        BadCase{{"export", "m.avi", "-o", "a.gif", "--quality", "0"}, "bad quality '0'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--quality", "101"}, "bad quality '101'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--quality", "high"}, "bad quality 'high'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--quality"}, "--quality needs"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--quality=9", "--quality=9"}, "twice"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--fps", "0"}, "bad frame rate '0'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--fps", "0.00"}, "bad frame rate"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--fps", "-5"}, "bad frame rate"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--fps", "1e3"}, "bad frame rate"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--fps", "12,5"}, "bad frame rate"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--fps", "12."}, "bad frame rate"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--width", "0"}, "bad width '0'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--width", "65536"}, "bad width"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--height", "-1"}, "bad height"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--half", "--width", "100"},
                "--half cannot be combined with --width"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--height", "100", "--half"},
                "--half cannot be combined with --height"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--loop", "65536"}, "bad loop count"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--loop", "once"}, "bad loop count"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--max-size", "0"}, "bad size '0'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--max-size", "8G"}, "bad size"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--max-size", "M"}, "bad size"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--max-size", "-8M"}, "bad size"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--max-size"}, "needs a size"},
        BadCase{{"estimate", "m.avi", "-o", "a.gif"}, "estimate writes no file"},
        BadCase{{"estimate"}, "needs a movie"},
        BadCase{{"estimate", "m.avi", "--start", "2000", "--end", "1000"}, "ends before"},
        BadCase{{"still", "m.avi", "--at", "5", "-o", "a.png", "--quality", "90"},
                "unknown option '--quality'"},
        BadCase{{"info", "m.avi", "--fps", "25"}, "unknown option '--fps'"}),
    [](const testing::TestParamInfo<BadCase>& i) { return CaseName(i.index, i.param.errorHas); });

// A missing text is tried in three ways: an empty next word, nothing after the equals sign, and no
// word at all. The byte E9 is an é in Latin-1 but starts an unfinished sequence in UTF-8. Sizes 5
// and 1001 lie just outside the range whose ends, 6 and 1000, are accepted in the next test. Place
// and size are refused without a caption to apply them to.
INSTANTIATE_TEST_SUITE_P(
    Captions, ParseArgsRejects,
    testing::Values(
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption", ""}, "--caption needs a text"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption="}, "--caption needs a text"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption"}, "--caption needs a text"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption", "caf\xe9"}, "not UTF-8"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption", "a", "--caption", "b"}, "twice"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption", "a", "--caption-at", "middle"},
                "bad place 'middle' for --caption-at (top or bottom)"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption", "a", "--caption-size", "5"},
                "bad size '5' for --caption-size"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption", "a", "--caption-size", "1001"},
                "bad size '1001'"},
        BadCase{{"estimate", "m.avi", "--caption", "a", "--caption-size", "big"}, "bad size 'big'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--caption-at", "top"},
                "--caption-at needs --caption TEXT"},
        BadCase{{"estimate", "m.avi", "--caption-size", "20"}, "--caption-size needs --caption"},
        BadCase{{"still", "m.avi", "--at", "5", "-o", "a.png", "--caption", "a"},
                "unknown option '--caption'"}),
    [](const testing::TestParamInfo<BadCase>& i) { return CaseName(i.index, i.param.errorHas); });

TEST(ParseArgs, TheCaptionChoices) {
  // Size 0 means that none was given. The rows also vary the order, so that place and size may
  // come before the caption they belong to, and the place's name is tried in capitals.
  const struct {
    std::vector<std::string> args;
    flickerloom::CaptionPlace at;
    int size;
  } cases[] = {
      {{"--caption", "Grüße ✓"}, flickerloom::CaptionPlace::Bottom, 0},
      {{"--caption=Grüße ✓", "--caption-at", "TOP", "--caption-size", "1000"},
       flickerloom::CaptionPlace::Top,
       1000},
      {{"--caption-size=6", "--caption", "Grüße ✓", "--caption-at=bottom"},
       flickerloom::CaptionPlace::Bottom,
       6},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = Words({"export", "m.mp4", "-o", "o.gif"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = ParseArgs(args);
    ASSERT_TRUE(r.options) << r.error;
    const ExportChoices choices = ChoicesOf(*r.options);
    EXPECT_EQ(choices.caption, "Grüße ✓");
    EXPECT_EQ(choices.caption_at, c.at);
    EXPECT_EQ(choices.caption_size, c.size);
    // A caption alone, with place and size left at their defaults, is enough to leave the classic
    // export, as the first row shows.
    EXPECT_FALSE(IsClassic(choices));
  }
}

TEST(ParseArgs, ExportAndEstimateTakeTheChoices) {
  for (const char* cmd : {"export", "estimate"}) {
    std::vector<std::string> args = Words({"m.mp4", "--quality", "90", "--fps=25", "--width", "320",
                                           "--loop", "3", "--max-size", "8M"});
    // The command has to be the first word, so it goes in front of the shared options. Only export
    // gets an output name, since estimate refuses one.
    args.insert(args.begin(), cmd);
    if (std::string(cmd) == "export") args.insert(args.end(), {"-o", "o.gif"});
    auto r = ParseArgs(args);
    ASSERT_TRUE(r.options) << cmd << ": " << r.error;
    const Options& o = *r.options;
    EXPECT_EQ(o.command, std::string(cmd) == "export" ? Command::Export : Command::Estimate);
    const ExportChoices c = ChoicesOf(o);
    EXPECT_EQ(c.quality, 90);
    // The rate becomes a delay in hundredths of a second: 100 / 25 = 4.
    EXPECT_EQ(c.delay, 4);
    EXPECT_EQ(c.width, 320);
    // 0 marks a height that was not given; only the width was.
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(c.loop, 3);
    // M is a million bytes, not 1048576.
    EXPECT_EQ(c.max_bytes, 8000000);
    EXPECT_EQ(c.start_ms, 0);
    EXPECT_EQ(c.end_ms, 5000);
  }
}

TEST(ParseArgs, WithoutChoicesTheExportIsClassic) {
  // Half size and another start do not count as choices that leave the classic export.
  auto r = ParseArgs(Words({"export", "m.mp4", "-o", "o.gif", "--half", "--start", "1000"}));
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_TRUE(IsClassic(ChoicesOf(*r.options)));
  // The classic rate given as a rate is still the classic export.
  auto ten = ParseArgs(Words({"export", "m.mp4", "-o", "o.gif", "--fps", "10.0"}));
  ASSERT_TRUE(ten.options) << ten.error;
  EXPECT_TRUE(IsClassic(ChoicesOf(*ten.options)));
  // Naming the default loop count must change nothing either.
  auto loop = ParseArgs(Words({"export", "m.mp4", "-o", "o.gif", "--loop", "0"}));
  ASSERT_TRUE(loop.options) << loop.error;
  EXPECT_TRUE(IsClassic(ChoicesOf(*loop.options)));
}

// ---- Edits of time and of the picture ----

INSTANTIATE_TEST_SUITE_P(
    Edits, ParseArgsRejects,
    testing::Values(
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed", "0"}, "bad speed '0'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed", "-2"}, "bad speed '-2'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed", "10.001"}, "from 0.1 to 10"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed", "0.05"}, "bad speed"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed", "1.2345"}, "three decimals"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed", "fast"}, "bad speed"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed"}, "--speed needs"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--speed=2", "--speed=3"}, "twice"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--reverse", "--bounce"},
                "--reverse cannot be combined with --bounce"},
        BadCase{{"estimate", "m.avi", "--bounce", "--reverse"}, "cannot be combined"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--reverse=yes"}, "unknown option"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--crop", "0:10:0:0"}, "bad crop '0:10:0:0'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--crop", "10:10:-1:0"}, "bad crop"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--crop", "10:10:0"}, "W:H:X:Y"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--crop", "10x10+0+0"}, "bad crop"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--crop", "10:10:0:0:0"}, "bad crop"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--crop", "2147483648:1:0:0"}, "bad crop"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--crop", "1:1:0:0", "--crop", "1:1:0:0"},
                "twice"},
        BadCase{{"still", "m.avi", "--at", "5", "-o", "a.png", "--reverse"},
                "unknown option '--reverse'"}));

TEST(ParseArgs, TheEditsGoIntoTheChoices) {
  // Speed is held in thousandths, so a row without --speed expects 1000. An empty crop is the
  // value when --crop is not given; otherwise its fields keep the order of the option, width,
  // height, x, y.
  const struct {
    std::vector<std::string> args;
    int speed;
    flickerloom::Direction direction;
    flickerloom::CropRect crop;
  } cases[] = {
      {{"--speed", "2"}, 2000, flickerloom::Direction::Forward, {}},
      {{"--speed=0.125", "--reverse"}, 125, flickerloom::Direction::Reverse, {}},
      {{"--speed", "10", "--bounce"}, 10000, flickerloom::Direction::Bounce, {}},
      {{"--speed", ".5"}, 500, flickerloom::Direction::Forward, {}},
      {{"--crop", "320:240:16:8"}, 1000, flickerloom::Direction::Forward, {320, 240, 16, 8}},
      {{"--crop=1:1:0:0", "--bounce"}, 1000, flickerloom::Direction::Bounce, {1, 1, 0, 0}},
  };
  for (const auto& c : cases)
    for (const char* cmd : {"export", "estimate"}) {
      // Each row runs under both commands, because they must fill the choices alike.
      std::vector<std::string> args = {cmd, "m.mp4"};
      if (std::string(cmd) == "export") args.insert(args.end(), {"-o", "o.gif"});
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = ParseArgs(args);
      ASSERT_TRUE(r.options) << cmd << " " << c.args[0] << ": " << r.error;
      const ExportChoices choices = ChoicesOf(*r.options);
      EXPECT_EQ(choices.speed, c.speed) << c.args[0];
      EXPECT_EQ(choices.direction, c.direction) << c.args[0];
      EXPECT_EQ(choices.crop, c.crop) << c.args[0];
      // Each row changes at least one of speed, direction and crop, and any one of them must be
      // enough to leave the classic export.
      EXPECT_FALSE(IsClassic(choices)) << c.args[0];
    }
  // The movie's own speed is still the classic export.
  auto normal = ParseArgs(Words({"export", "m.mp4", "-o", "o.gif", "--speed", "1.000"}));
  ASSERT_TRUE(normal.options) << normal.error;
  EXPECT_TRUE(IsClassic(ChoicesOf(*normal.options)));
}

TEST(ParseSpeed, FactorsInThousandths) {
  // Whole thousandths keep the comparison exact. Both limits belong to the range, 100 for "0.1"
  // and 10000 for "10", while "0.099" and "10.001" miss it by one thousandth. Zeros in front are
  // allowed, so "007.25" is 7250. A dot needs a digit after it, and signs and exponents are
  // refused.
  const struct {
    const char* text;
    std::optional<int> thousandths;
  } cases[] = {
      {"1", 1000},
      {"2", 2000},
      {"0.1", 100},
      {"10", 10000},
      {"10.000", 10000},
      {"1.5", 1500},
      {"0.333", 333},
      {"007.25", 7250},
      {"0.099", std::nullopt},
      {"10.001", std::nullopt},
      {"11", std::nullopt},
      {"0", std::nullopt},
      {"0.0001", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"2.", std::nullopt},
      {"-1", std::nullopt},
      {"+2", std::nullopt},
      {"2x", std::nullopt},
      {"1e1", std::nullopt},
      {"99999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSpeed(c.text), c.thousandths) << "'" << c.text << "'";
}

TEST(ParseByteSize, BytesKilobytesAndMegabytes) {
  // K is 1000 and M is 1000000, in either case of letter. Parts of a byte are cut off, not
  // rounded: "0.0015K" is 1.5 bytes and gives 1, and "1.0000019M" gives 1000001. A size that comes
  // to no whole byte, such as "0.4", is refused like "0". The largest size is 10 to the power 15
  // bytes whether or not a unit is used, so "1000000000M" just passes.
  const struct {
    const char* text;
    std::optional<int64_t> bytes;
  } cases[] = {
      {"123456", 123456},
      {"8M", 8000000},
      {"8m", 8000000},
      {"500K", 500000},
      {"500k", 500000},
      {"1.5M", 1500000},
      {".5K", 500},
      {"0.0015K", 1},
      {"1.0000019M", 1000001},
      {"1", 1},
      {"1000000000000000", 1000000000000000},
      {"1000000000M", 1000000000000000},
      {"0", std::nullopt},
      {"0.4", std::nullopt},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"8MB", std::nullopt},
      {"8 M", std::nullopt},
      {"1e6", std::nullopt},
      {"1000000001M", std::nullopt},
      {"1000000000000001", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.M", std::nullopt},
      {"+5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(ParseFrameRate, DecimalRatesAboveZero) {
  // Rates are compared exactly, so the parser must reach the very double that the compiler makes
  // of the literal, also for 33.333. A zero in front does not mean octal: "0100" is 100. The
  // exponent, "inf" and "nan" are forms that strtod would take, but they are refused here.
  const struct {
    const char* text;
    std::optional<double> fps;
  } cases[] = {
      {"25", 25.0},          {"12.5", 12.5},        {".5", 0.5},
      {"33.333", 33.333},    {"0100", 100.0},       {"0", std::nullopt},
      {"0.0", std::nullopt}, {"", std::nullopt},    {".", std::nullopt},
      {"1.", std::nullopt},  {"-1", std::nullopt},  {"2e1", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1234567890123456789", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFrameRate(c.text), c.fps) << "'" << c.text << "'";
}

// Only the last extension counts, so "a.gif.txt" is unknown, and a name without a dot has none
// even if it reads "gif". The dot in "dir.x" must not be mistaken for the file's.
TEST(StillFormat, ByExtensionIgnoringCase) {
  EXPECT_EQ(StillFormatFor("a.gif"), StillFormat::Gif);
  EXPECT_EQ(StillFormatFor("dir.x/A.PNG"), StillFormat::Png);
  EXPECT_EQ(StillFormatFor("a.jpg"), StillFormat::Jpeg);
  EXPECT_EQ(StillFormatFor("a.JpEg"), StillFormat::Jpeg);
  EXPECT_EQ(StillFormatFor("gif"), StillFormat::Unknown);
  EXPECT_EQ(StillFormatFor("a.gif.txt"), StillFormat::Unknown);
}

TEST(ProgressLine, ShowsStepPercentRateAndTimeLeft) {
  ProgressSample s;
  s.step = 2;
  s.percent = 0.25f;
  s.totalFrames = 100;
  s.stepSeconds = 5;  // 25 frames in 5 s: 5 frames/s, 75 frames = 15 s to go
  // The second argument is the width in columns; 100 leaves room for the whole bar along with the
  // step, the rate and the time left.
  std::string line = FormatProgress(s, 100);
  EXPECT_NE(line.find("step 2/2 writing"), std::string::npos) << line;
  EXPECT_NE(line.find(" 25%"), std::string::npos) << line;
  EXPECT_NE(line.find("5.0 frames/s"), std::string::npos) << line;
  EXPECT_NE(line.find("0:00:15 left"), std::string::npos) << line;
  // A quarter is done, so 10 of the bar's 40 cells are filled. The two literals join into one
  // string.
  EXPECT_NE(line.find("[##########"
                      "..............................]"),
            std::string::npos)
      << line;
}

// At 0 percent no frame is done, so there is no rate to show and no time left to work out from it.
// The sample's step and step count are left at their defaults, which read as step 1 of 2.
TEST(ProgressLine, NoRateBeforeTheFirstFrameAndFitsNarrowTerminals) {
  ProgressSample s;
  s.percent = 0;
  s.totalFrames = 50;
  s.stepSeconds = 0.05;
  std::string line = FormatProgress(s, 80);
  EXPECT_NE(line.find("step 1/2 gathering"), std::string::npos) << line;
  EXPECT_EQ(line.find("frames/s"), std::string::npos) << line;

  s.percent = 0.5f;
  s.stepSeconds = 10;
  // Now a rate and a time left are there to be shown, so the line has to be shortened to stay
  // within the columns. Its length is counted in bytes.
  for (int cols : {20, 40, 60})
    EXPECT_LE(FormatProgress(s, cols).size(), static_cast<size_t>(cols)) << cols;
  // With a single step the line says "exporting" instead of naming a step of two.
  s.steps = 1;
  EXPECT_NE(FormatProgress(s, 80).find("exporting"), std::string::npos);
}

TEST(ProgressLine, SamplingShowsItsPercentWithoutAFrameRate) {
  ProgressSample s;
  s.step = flickerloom::kSamplingStep;
  s.steps = 1;
  s.percent = 0.5f;
  s.totalFrames = 200;  // the range's frames, not the samples'
  s.stepSeconds = 3;
  const std::string line = FormatProgress(s, 80);
  // A result of 0 from rfind with position 0 means that the line starts with this text, so no step
  // number stands before it.
  EXPECT_EQ(line.rfind("sampling ", 0), 0u) << line;
  EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
  // The total counts frames that sampling does not read one by one, so a rate worked out from it
  // would be wrong: half of 200 in 3 s would claim 33 frames/s.
  EXPECT_EQ(line.find("frames/s"), std::string::npos) << line;
}

// Unlike sampling, this step gets a rate. Half of 200 frames in 2 s makes 50 frames/s, and the
// other 100 frames need 2 s more.
TEST(ProgressLine, ALoopSearchShowsItsRateOverTheFramesItReads) {
  ProgressSample s;
  s.step = flickerloom::kLoopSearchStep;
  s.steps = 1;
  s.percent = 0.5f;
  s.totalFrames = 200;
  s.stepSeconds = 2;
  const std::string line = FormatProgress(s, 80);
  // The bracket belongs to the text looked for: the bar follows the word directly, without a step
  // count.
  EXPECT_EQ(line.rfind("searching [", 0), 0u) << line;
  EXPECT_NE(line.find(" 50%    50.0 frames/s  0:00:02 left"), std::string::npos) << line;
}

// Part of a second rounds up, so 0.2 s still shows as one second and not as finished. Negative
// times show as zero. 3723 is 3600 + 2 * 60 + 3.
TEST(ProgressLine, SecondsAsClockText) {
  EXPECT_EQ(FormatSeconds(0), "0:00:00");
  EXPECT_EQ(FormatSeconds(0.2), "0:00:01");
  EXPECT_EQ(FormatSeconds(3723), "1:02:03");
  EXPECT_EQ(FormatSeconds(-4), "0:00:00");
}

// A byte string and the UTF-16 it must become. nullopt means refused, which is not the same as the
// empty result that the empty name gives.
struct Utf8Case {
  const char* name;
  std::string bytes;
  std::optional<std::u16string> utf16;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Utf8Case. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Names : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Names, BecomeUtf16OrAreRefused) {
  // Starts with text in it, so that a conversion that appends, or reports success without writing,
  // does not pass.
  std::u16string out = u"left over";
  bool ok = Utf8ToUtf16(GetParam().bytes, &out);
  EXPECT_EQ(ok, GetParam().utf16.has_value());
  if (ok) {
    // Compared only on success; what the string holds after a refusal is not checked. Inside
    // EXPECT_TRUE the two strings are not printed when they differ.
    EXPECT_TRUE(out == *GetParam().utf16);
  }
}

// U+1F3AC does not fit one UTF-16 unit and becomes the pair D83C DFAC. The refused rows each break
// a different rule of UTF-8. C0 AF would decode to a slash and E0 80 80 to NUL, both in more bytes
// than needed; ED A0 80 is the surrogate D800; F4 90 80 80 is 110000 hex, one past the highest
// code point. The names are already plain letters and digits, so CaseName is not needed.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Names,
    testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "/tmp/a b.avi", u"/tmp/a b.avi"},
                    Utf8Case{"TwoBytes", "caf\xc3\xa9", u"caf\u00e9"},
                    Utf8Case{"ThreeBytes", "\xe6\x98\xa0", u"\u6620"},
                    Utf8Case{"FourBytesAsSurrogatePair", "\xf0\x9f\x8e\xac", u"\U0001F3AC"},
                    Utf8Case{"HighestCodePoint", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
                    Utf8Case{"Latin1Byte", "caf\xe9", std::nullopt},
                    Utf8Case{"LoneContinuation", "\x80", std::nullopt},
                    Utf8Case{"Truncated", "\xe6\x98", std::nullopt},
                    Utf8Case{"BadContinuation", "\xe6\x41\xa0", std::nullopt},
                    Utf8Case{"OverlongSlash", "\xc0\xaf", std::nullopt},
                    Utf8Case{"OverlongNul", "\xe0\x80\x80", std::nullopt},
                    Utf8Case{"Surrogate", "\xed\xa0\x80", std::nullopt},
                    Utf8Case{"BeyondUnicode", "\xf4\x90\x80\x80", std::nullopt},
                    Utf8Case{"FiveByteLead", "\xf8\x88\x80\x80\x80", std::nullopt}),
    [](const testing::TestParamInfo<Utf8Case>& i) { return std::string(i.param.name); });

// ---- find-loop and --seamless ------------------------------------------------

TEST(ParseArgs, FindLoopTakesTheRangeTheLengthsAndTheRate) {
  auto r = ParseArgs(Words({"find-loop", "m.mp4", "--start", "0:01", "--min", "500", "--max=0:03",
                            "--fps", "20", "--quiet"}));
  ASSERT_TRUE(r.options) << r.error;
  const Options& o = *r.options;
  EXPECT_EQ(o.command, Command::FindLoop);
  EXPECT_TRUE(o.quiet);
  EXPECT_FALSE(o.endGiven) << "the range ends at the movie's end";
  // The second argument stands in for the end of the range when --end was not given, so 9000 comes
  // back as end_ms below.
  const flickerloom::LoopSearch s = LoopSearchOf(o, 9000);
  EXPECT_EQ(s.start_ms, 1000);
  EXPECT_EQ(s.end_ms, 9000);
  EXPECT_EQ(s.min_ms, 500);
  EXPECT_EQ(s.max_ms, 3000);
  // 20 frames a second are 1000 / 20 = 50 ms apart.
  EXPECT_EQ(s.step_ms, 50);
  EXPECT_FALSE(s.fixed_start);
  // Together with the free start above, this asks for several loops from anywhere in the range; a
  // seamless export asks for one.
  EXPECT_EQ(s.count, flickerloom::kDefaultLoopCount);

  // Without --min, --max and --fps the search takes the default lengths and a step of 100 ms,
  // which is ten frames a second.
  auto ended = ParseArgs(Words({"find-loop", "m.mp4", "--end", "8000"}));
  ASSERT_TRUE(ended.options) << ended.error;
  EXPECT_TRUE(ended.options->endGiven);
  EXPECT_EQ(ended.options->endMs, 8000);
  EXPECT_EQ(LoopSearchOf(*ended.options, 8000).min_ms, flickerloom::kDefaultLoopMinMS);
  EXPECT_EQ(LoopSearchOf(*ended.options, 8000).max_ms, flickerloom::kDefaultLoopMaxMS);
  EXPECT_EQ(LoopSearchOf(*ended.options, 8000).step_ms, 100);
}

TEST(ParseArgs, SeamlessKeepsTheStartAndTheClassicExport) {
  for (const char* cmd : {"export", "estimate"}) {
    // The start lies past the default end of 5000. Without --seamless the same start is refused as
    // ending before it begins.
    std::vector<std::string> args =
        Words({"m.mp4", "--start", "9000", "--seamless", "--max", "4000", "--half"});
    args.insert(args.begin(), cmd);
    if (std::string(cmd) == "export") args.insert(args.end(), {"-o", "o.gif"});
    auto r = ParseArgs(args);
    // A start past the default end is no fault: the end is chosen later.
    ASSERT_TRUE(r.options) << cmd << ": " << r.error;
    EXPECT_TRUE(r.options->seamless);
    // Looking for a loop changes only where the export ends, so together with --half it stays
    // classic.
    EXPECT_TRUE(IsClassic(ChoicesOf(*r.options)));
    const flickerloom::LoopSearch s = LoopSearchOf(*r.options, 20000);
    // Only the end is searched for: the start stays where the user put it, and one result is
    // enough.
    EXPECT_TRUE(s.fixed_start);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.start_ms, 9000);
    EXPECT_EQ(s.max_ms, 4000);
  }
}

// The length options belong to a loop search, so estimate refuses --min when --seamless is not
// given, though it knows the option. The flag --seamless takes no value, and still does not accept
// it at all.
INSTANTIATE_TEST_SUITE_P(
    Loops, ParseArgsRejects,
    testing::Values(
        BadCase{{"find-loop"}, "needs a movie"},
        BadCase{{"find-loop", "m.avi", "--min"}, "--min needs a time"},
        BadCase{{"find-loop", "m.avi", "--max", "soon"}, "bad time 'soon' for --max"},
        BadCase{{"find-loop", "m.avi", "--min", "1000", "--min", "2000"}, "--min given twice"},
        BadCase{{"find-loop", "m.avi", "--half"}, "unknown option '--half'"},
        BadCase{{"export", "m.avi", "-o", "a.gif", "--seamless=yes"}, "unknown option"},
        BadCase{{"still", "m.avi", "--at", "5", "-o", "a.png", "--seamless"}, "unknown option"},
        BadCase{{"estimate", "m.avi", "--min", "500"}, "--min is a loop length"}),
    [](const testing::TestParamInfo<BadCase>& i) { return CaseName(i.index, i.param.errorHas); });

}  // namespace
