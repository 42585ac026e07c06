#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <functional>

#include "app/Form1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/Giflib.h"

using apptest::Asked;
using apptest::FakeLibrary;
using apptest::TestWindow;

namespace {

// The whole file through giflib; a failure is reported when it does not decode.
testsupport::GiflibFile Decode(const QString& path) {
  testsupport::GiflibFile gif(QFile::encodeName(path).toStdString());
  if (!gif) ADD_FAILURE() << "giflib cannot read " << path.toStdString() << ": " << gif.error_text;
  return gif;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The colour giflib gives for pixel (x, y) of the first image, y from the top.
GifColorType ColorAt(const GifFileType* gif, int x, int y) {
  const SavedImage& img = gif->SavedImages[0];
  return img.ImageDesc.ColorMap->Colors[img.RasterBits[y * img.ImageDesc.Width + x]];
}

// The three commands, called through lambdas rather than member pointers.
using Command = std::function<void(Form1&)>;
const Command kGifCommand = [](Form1& f) { f.ExportFrameMI_Click(); };
const Command kPngCommand = [](Form1& f) { f.ExportPNGMI_Click(); };
const Command kJpegCommand = [](Form1& f) { f.ExportJPEGMI_Click(); };

class StillExport : public ::testing::Test {
 protected:
  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  Form1& f = *t.form;
  QTemporaryDir dir;

  QString Path(const QString& name) { return dir.filePath(name); }
  void OpenFake(int w, int h) {
    fake.SetMovie(w, h, 30000);
    ASSERT_TRUE(t.Open("/movies/fake.avi"));
  }
  // Runs one export command with the save dialog answered by `file`.
  void Export(const Command& command, const QString& file) {
    t.prompts.AnswerFile(file);
    command(f);
  }
};

}  // namespace

TEST_F(StillExport, GifHoldsTheFrameWithIdenticalTablesAndTheTopRowFirst) {
  OpenFake(320, 240);  // blue follows the column, green the row counted from the bottom
  const QString file = Path("still.gif");
  Export(kGifCommand, file);
  const Asked& dlg = t.prompts.asked.back();
  EXPECT_EQ(dlg.kind, Asked::Save);
  EXPECT_EQ(dlg.title, "Save Image");
  EXPECT_EQ(dlg.filter, "GIF Files|*.gif");
  EXPECT_EQ(dlg.defaultExt, "gif");
  EXPECT_EQ(t.prompts.asked.size(), 2u);  // no warning

  const QByteArray bytes = ReadAll(file);
  ASSERT_GT(bytes.size(), 13 + 768);
  EXPECT_EQ(bytes.left(6), "GIF89a");
  EXPECT_EQ(bytes.back(), ';');

  const testsupport::GiflibFile gif = Decode(file);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->SWidth, 320);
  EXPECT_EQ(gif->SHeight, 240);
  ASSERT_NE(gif->SColorMap, nullptr);
  EXPECT_EQ(gif->SColorMap->ColorCount, 256);
  ASSERT_EQ(gif->ImageCount, 1);
  const SavedImage& img = gif->SavedImages[0];
  EXPECT_EQ(img.ImageDesc.Left, 0);
  EXPECT_EQ(img.ImageDesc.Top, 0);
  EXPECT_EQ(img.ImageDesc.Width, 320);
  EXPECT_EQ(img.ImageDesc.Height, 240);
  EXPECT_FALSE(img.ImageDesc.Interlace);
  EXPECT_EQ(img.ExtensionBlockCount, 0);  // no graphic control, no comment, no looping block
  EXPECT_EQ(gif->ExtensionBlockCount, 0);
  ASSERT_NE(img.ImageDesc.ColorMap, nullptr);
  ASSERT_EQ(img.ImageDesc.ColorMap->ColorCount, 256);
  for (int i = 0; i < 256; ++i) {
    const GifColorType& g = gif->SColorMap->Colors[i];
    const GifColorType& l = img.ImageDesc.ColorMap->Colors[i];
    EXPECT_TRUE(g.Red == l.Red && g.Green == l.Green && g.Blue == l.Blue) << "entry " << i;
  }
  const GifColorType& last = gif->SColorMap->Colors[255];
  EXPECT_TRUE(last.Red == 0 && last.Green == 0 && last.Blue == 0);
  // The quantizer fills 255 entries; the dithering still searches all 256,
  // so only pixels near black may take the zero entry 255.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (img.RasterBits[y * 320 + x] == 255) {
        ASSERT_TRUE(239 - y < 64 && (x & 0xFF) < 64) << x << "," << y;
      }

  // The picture's top row (memory row 239, green 239) comes first in the
  // file; blue follows the column; red is the time / 100, 0 here.
  for (auto [x, y] : {std::pair{0, 0}, {200, 0}, {100, 120}, {10, 239}, {250, 239}}) {
    GifColorType c = ColorAt(gif.gif, x, y);
    EXPECT_NEAR(c.Green, 239 - y, 24) << x << "," << y;
    EXPECT_NEAR(c.Blue, x & 0xFF, 40) << x << "," << y;
    EXPECT_LE(c.Red, 24) << x << "," << y;
  }
}

TEST_F(StillExport, GifOfOneColourUsesOneEntry) {
  fake.SetSolid(0x00306090);  // blue 0x90, green 0x60, red 0x30
  OpenFake(37, 21);
  const QString file = Path("solid.gif");
  Export(kGifCommand, file);
  const testsupport::GiflibFile gif = Decode(file);
  ASSERT_TRUE(gif);
  ASSERT_EQ(gif->ImageCount, 1);
  const ColorMapObject* map = gif->SavedImages[0].ImageDesc.ColorMap;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Colors[0].Red, 0x30);
  EXPECT_EQ(map->Colors[0].Green, 0x60);
  EXPECT_EQ(map->Colors[0].Blue, 0x90);
  for (int i = 1; i < 256; ++i)
    EXPECT_TRUE(map->Colors[i].Red == 0 && map->Colors[i].Green == 0 && map->Colors[i].Blue == 0)
        << i;
  for (int i = 0; i < 37 * 21; ++i) ASSERT_EQ(gif->SavedImages[0].RasterBits[i], 0) << i;
}

TEST_F(StillExport, PngAndJpegHaveTheFramesSize) {
  OpenFake(96, 64);
  struct {
    Command command;
    const char* file;
    const char* filter;
    const char* ext;
    const char* format;
  } cases[] = {
      {kPngCommand, "still.png", "PNG Files|*.png", "png", "png"},
      {kJpegCommand, "still.jpg", "JPEG Files|*.jpg;*.jpeg", "jpg", "jpeg"},
  };
  for (const auto& c : cases) {
    const QString file = Path(c.file);
    const size_t before = t.prompts.asked.size();
    Export(c.command, file);
    ASSERT_EQ(t.prompts.asked.size(), before + 1) << c.file;  // the dialog, no warning
    EXPECT_EQ(t.prompts.asked.back().filter, c.filter);
    EXPECT_EQ(t.prompts.asked.back().defaultExt, c.ext);
    QImage back(file, c.format);
    ASSERT_FALSE(back.isNull()) << c.file;
    EXPECT_EQ(back.size(), QSize(96, 64)) << c.file;
    EXPECT_FALSE(back.hasAlphaChannel()) << c.file;
  }
  // PNG is lossless: the very picture on show.
  QImage png(Path("still.png"));
  EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), f.PictureImage());
}

TEST_F(StillExport, NothingHappensWithoutAMovieOrWhenTheDialogIsCancelled) {
  for (const Command& command : {kGifCommand, kPngCommand, kJpegCommand}) command(f);
  EXPECT_TRUE(t.prompts.asked.empty());
  OpenFake(16, 16);
  for (const Command& command : {kGifCommand, kPngCommand, kJpegCommand}) {
    t.prompts.Answer(DialogResult::Cancel);
    command(f);
  }
  EXPECT_EQ(t.prompts.asked.size(), 4u);  // open + three save dialogs, nothing else
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(StillExport, AFileThatCannotBeWrittenIsReportedWithTheReason) {
  OpenFake(16, 16);
  const QString file = Path("no/such/folder/still");
  struct {
    Command command;
    const char* ext;
    const char* reasonPart;  // the writer's own text for the GIF
  } cases[] = {
      {kGifCommand, ".gif", "open"},
      {kPngCommand, ".png", ""},
      {kJpegCommand, ".jpg", ""},
  };
  for (const auto& c : cases) {
    t.prompts.AnswerFile(file + c.ext).Answer(DialogResult::OK);
    c.command(f);
    ASSERT_EQ(t.prompts.Pending(), 0u) << c.ext;  // the warning was asked
    const Asked& a = t.prompts.asked.back();
    EXPECT_EQ(a.kind, Asked::Message);
    EXPECT_EQ(a.icon, MessageIcon::Warning);
    EXPECT_EQ(a.caption, "Flickerloom");
    EXPECT_TRUE(a.text.startsWith("Could not write \"" + file + c.ext + "\": "))
        << a.text.toStdString();
    const QString reason = a.text.mid(a.text.indexOf("\": ") + 3);
    EXPECT_FALSE(reason.isEmpty()) << c.ext;
    EXPECT_NE(reason.indexOf(c.reasonPart, 0, Qt::CaseInsensitive), -1) << reason.toStdString();
  }
}

TEST_F(StillExport, NamesBeyondLatin1WriteExactlyTheChosenFile) {
  OpenFake(16, 16);
  const QString names[] = {QString::fromUtf16(u"кадр \u540d\u524d.gif"),
                           QString::fromUtf16(u"caf\u00e9.png")};
  Export(kGifCommand, Path(names[0]));
  Export(kPngCommand, Path(names[1]));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{names[1], names[0]}));
  EXPECT_TRUE(Decode(Path(names[0])));
}

#ifdef FLICKERLOOM_HAVE_FRAMEWELL
TEST(StillExportMovie, GifOfAFixtureFrameShowsThatFrame) {
  const QString movie = apptest::FixtureMovie("still_source.avi", 320, 240, 50);
  ASSERT_FALSE(movie.isEmpty());
  TestWindow t(apptest::RealLibraryPath());
  ASSERT_TRUE(t.Open(movie));
  // 25 frames a second: 1000 ms shows frame 25.
  apptest::ScrollAsUser(*t.form, 1000);
  QTemporaryDir dir;
  t.prompts.AnswerFile(dir.filePath("frame.gif"));
  t.form->ExportFrameMI_Click();
  const testsupport::GiflibFile gif = Decode(dir.filePath("frame.gif"));
  ASSERT_TRUE(gif);
  ASSERT_EQ(gif->ImageCount, 1);
  const SavedImage& img = gif->SavedImages[0];
  std::vector<uint8_t> rgba(320 * 240 * 4);
  for (int i = 0; i < 320 * 240; ++i) {
    const GifColorType& c = img.ImageDesc.ColorMap->Colors[img.RasterBits[i]];
    rgba[i * 4] = c.Red;
    rgba[i * 4 + 1] = c.Green;
    rgba[i * 4 + 2] = c.Blue;
    rgba[i * 4 + 3] = 255;
  }
  EXPECT_EQ(fixtures::ReadFrameNumberRGBA(rgba.data(), 320, 240), 25);
  // White digits on black: black is among the 255 colours, so the zero
  // entry 255 is never the nearest.
  EXPECT_EQ(std::count(img.RasterBits, img.RasterBits + 320 * 240, 255), 0);
}
#endif
