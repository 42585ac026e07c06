// The crafted bad files in tests/gif/bad/: each one once broke, or could
// break, a reader that trusts its input. Every file must end in its defined
// result, with nothing read or written outside a buffer (the sanitizer
// build runs this too).
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "tests/gif/reader_support.h"

using namespace readertest;

namespace {

const std::string kEnd = "Unexpected end of GIF found.\nThis file may be incomplete or corrupt.";
const std::string kCorrupt = "GIF file is corrupt.";
const std::string kNoMemory = "Failed to allocate memory to load GIF image.";
const std::string kDecompress = "Failed to decompress GIF image data.\nThe image data is corrupt.";
const std::string kUntouched = "(untouched)";

struct BadFile {
  const char* file;
  bool ok;
  std::string error;  // ErrorText afterwards
  int32_t count;
  std::optional<Bytes> firstImage;  // the first image handed over, bottom row first
};

const BadFile kBadFiles[] = {
    // 65535 x 65535 pixels overflow the decoder's 32-bit pixel count.
    {"huge-dimensions.gif", false, kNoMemory, 0, {}},
    {"huge-dimensions-within-int32.gif", false, kNoMemory, 0, {}},
    {"code-size-13-local-table.gif", false, kCorrupt, 0, {}},
    {"code-size-0-twice.gif", false, kCorrupt, 0, {}},
    {"code-beyond-table-after-unknown-first.gif", false, kDecompress, 0, {}},
    // 13-bit codes of root size 12 can name entries past the 4096 of the table.
    {"root-size-12-code-beyond-table.gif", false, kDecompress, 0, {}},
    {"sub-block-past-end.gif", false, kEnd, 0, {}},
    {"global-table-cut.gif", false, kEnd, 0, {}},
    {"descriptor-cut.gif", false, kEnd, 0, {}},
    {"image-left-beyond-screen.gif", false, kUntouched, 0, {}},
    // Files ending inside an extension stop there.
    {"comment-past-end.gif", true, kUntouched, 0, {}},
    {"extension-past-end.gif", true, kUntouched, 0, {}},
    {"graphic-control-cut.gif", true, kUntouched, 0, {}},
    // Codes for a zero-width image: nothing may be written.
    {"zero-width-image-with-codes.gif", true, kUntouched, 1, Bytes{}},
    {"no-image-data.gif", true, kUntouched, 1, Bytes(9, 0)},
    {"clear-codes-only.gif", true, kUntouched, 1, Bytes{0, 0}},
    {"table-full-without-clear.gif", true, kUntouched, 1, {}},
    {"stray-bytes-everywhere.gif", true, kUntouched, 1, Bytes{1}},
    {"graphic-control-block-size-9.gif", true, kUntouched, 1, Bytes{1}},
};

std::filesystem::path BadFolder() { return std::filesystem::path(__FILE__).parent_path() / "bad"; }

class ReaderBadFiles : public testing::TestWithParam<BadFile> {};

TEST_P(ReaderBadFiles, EndsInItsDefinedResult) {
  const BadFile& c = GetParam();
  const Bytes bytes = testsupport::ReadFile((BadFolder() / c.file).string());
  ASSERT_FALSE(bytes.empty()) << "missing " << c.file;
  ZarpGIFFile gif;
  std::strcpy(gif.ErrorText, kUntouched.c_str());
  const LoadOutcome r = LoadBytes(gif, bytes);
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.count, c.count);
  EXPECT_EQ(Loaded().size(), size_t(c.count));
  if (c.firstImage) {
    ASSERT_FALSE(Loaded().empty());
    EXPECT_EQ(Loaded()[0].bits, *c.firstImage);
  }
  // Counting alone reads at least as far as decoding.
  const LoadOutcome counted = LoadBytes(gif, bytes, false);
  EXPECT_GE(counted.count, r.count);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderBadFiles, testing::ValuesIn(kBadFiles), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.file; *p && *p != '.'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});

TEST(ReaderBadFilesFolder, EveryFileHasItsExpectedResult) {
  std::set<std::string> listed;
  for (const BadFile& c : kBadFiles) listed.insert(c.file);
  for (const auto& entry : std::filesystem::directory_iterator(BadFolder()))
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " has no row";
}

TEST(ReaderBadFilesFolder, TheFullTableKeepsDecodingWithoutAClearCode) {
  const Bytes bytes =
      testsupport::ReadFile((BadFolder() / "table-full-without-clear.gif").string());
  ZarpGIFFile gif;
  ASSERT_TRUE(LoadBytes(gif, bytes).ok);
  ASSERT_EQ(Loaded().size(), 1u);
  // 4000 literals i % 200 fill the picture's first 4000 pixels (top rows first).
  const LoadedImage& img = Loaded()[0];
  ASSERT_EQ(img.w * img.h, 4100);
  const Bytes topDown = BottomUp(img.bits, img.w, img.h);  // flipping twice restores the order
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(topDown[size_t(i)], i % 200) << i;
}

}  // namespace
