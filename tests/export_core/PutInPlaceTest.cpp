#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "engine/PutInPlace.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using flickerloom::PutInPlace;
using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};

bool Exists(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

TEST(PutInPlace, AMissingNameGetsTheFile) {
  TempDir dir;
  const std::string part = dir.File("out.gif.part"), target = dir.File("out.gif");
  ASSERT_TRUE(WriteFile(part, kGif));
  std::string why;
  ASSERT_TRUE(PutInPlace(part, target, &why)) << why;
  EXPECT_EQ(ReadFile(target), kGif);
  EXPECT_FALSE(Exists(part));
}

TEST(PutInPlace, APlainFileIsReplacedAndKeepsItsPermissions) {
  TempDir dir;
  const std::string part = dir.File("out.gif.part"), target = dir.File("out.gif");
  ASSERT_TRUE(WriteFile(target, Bytes{'o', 'l', 'd'}));
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(part, kGif));
  std::string why;
  ASSERT_TRUE(PutInPlace(part, target, &why)) << why;
  EXPECT_EQ(ReadFile(target), kGif);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(Exists(part));
}

TEST(PutInPlace, ALinkStaysALinkAndItsFileGetsTheBytes) {
  TempDir dir;
  const std::string part = dir.File("out.gif.part"), real = dir.File("real.gif"),
                    link = dir.File("link.gif");
  ASSERT_TRUE(WriteFile(real, Bytes{}));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFile(part, kGif));
  std::string why;
  ASSERT_TRUE(PutInPlace(part, link, &why)) << why;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), kGif);
  EXPECT_FALSE(Exists(part));
}

// A pipe stands for any name that is not a plain file (a device, /dev/stdout):
// it is written through, never replaced.
TEST(PutInPlace, APipeIsWrittenThroughNotReplaced) {
  TempDir dir;
  const std::string part = dir.File("out.gif.part"), fifo = dir.File("pipe.gif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(part, kGif));
  Bytes received;
  std::thread reader([&] { received = ReadFile(fifo); });
  std::string why;
  const bool ok = PutInPlace(part, fifo, &why);
  reader.join();
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(received, kGif);
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Exists(part));
}

TEST(PutInPlace, ALinkThatLeadsNowhereFailsAndLeavesNoPart) {
  TempDir dir;
  const std::string part = dir.File("out.gif.part"), link = dir.File("link.gif");
  ASSERT_EQ(symlink(dir.File("missing/folder/x.gif").c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFile(part, kGif));
  std::string why;
  EXPECT_FALSE(PutInPlace(part, link, &why));
  EXPECT_NE(why.find("link.gif"), std::string::npos) << why;
  EXPECT_FALSE(Exists(part));
}

}  // namespace
