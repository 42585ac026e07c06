/*
 * Puts finished part files at their target names inside a temporary folder and checks both ends:
 * what the name holds afterwards, and whether the part is gone. Some tests write a part themselves
 * and hand it to PutInPlace. Others let PartFile choose the path, write there, and then either
 * call Place or let the object go out of scope. The targets cover missing names, plain files,
 * links, pipes, devices and folders, because the kind of name decides whether bytes go beside it
 * or straight into it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "engine/PutInPlace.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using flickerloom::PartFile;
using flickerloom::PartName;
using flickerloom::PutInPlace;
using flickerloom::WrittenBeside;
using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};

// lstat looks at the name itself, so a link that leads nowhere still counts as existing; stat
// would follow it and report nothing there.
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
  // 0600 differs from the 0644 that a new file gets under the common umask, so a target that
  // merely took over the part's mode would show up below.
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(part, kGif));
  std::string why;
  ASSERT_TRUE(PutInPlace(part, target, &why)) << why;
  EXPECT_EQ(ReadFile(target), kGif);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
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
  // stat would follow the link and describe real.gif, which would hide a link that had been
  // replaced by a plain file.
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
  // Opening a pipe normally blocks until its other end is opened too, so reading and writing on
  // one thread would hang.
  std::thread reader([&] { received = ReadFile(fifo); });
  std::string why;
  // The result is kept and asserted only after the join: a failed ASSERT returns from the test,
  // and destroying a thread that is still joinable ends the whole process. The join also makes it
  // safe to read the received bytes here.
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
  // The folders on the way to x.gif are not made, so no file can be created through this link.
  ASSERT_EQ(symlink(dir.File("missing/folder/x.gif").c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFile(part, kGif));
  std::string why;
  EXPECT_FALSE(PutInPlace(part, link, &why));
  // The reason must name the link the caller passed; the path it leads to ends in x.gif and would
  // not match.
  EXPECT_NE(why.find("link.gif"), std::string::npos) << why;
  EXPECT_FALSE(Exists(part));
}

// What a name is decides where its file is written: beside it, for a name
// that holds or will hold a file's bytes; else the name itself.
TEST(PutInPlace, FilesAndLinksToFilesAreWrittenBesideOthersDirectly) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("old.gif"), kGif));
  ASSERT_EQ(symlink(dir.File("old.gif").c_str(), dir.File("link.gif").c_str()), 0);
  // Unlike the link in the test above, this one points into a folder that exists, so a file could
  // still come to be there.
  ASSERT_EQ(symlink(dir.File("nothing.gif").c_str(), dir.File("dangling.gif").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("pipe.gif").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("folder.gif").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.File("folder.gif").c_str(), dir.File("to-folder.gif").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    bool beside;
  } cases[] = {
      {"a missing name", dir.File("new.gif"), true},
      {"a plain file", dir.File("old.gif"), true},
      {"a link to a file", dir.File("link.gif"), true},
      {"a link to nothing yet", dir.File("dangling.gif"), true},
      {"a name in a missing folder", dir.File("no/such/x.gif"), true},
      {"a pipe", dir.File("pipe.gif"), false},
      {"a device", "/dev/null", false},
      {"a folder", dir.File("folder.gif"), false},
      {"a link to a folder", dir.File("to-folder.gif"), false},
      {"a name ending in a slash", dir.File("new/"), false},
      {"no name", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrittenBeside(c.path), c.beside);
    const PartFile file(c.path);
    if (c.beside) {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the path begins with the name plus ".part"; what follows is left open. For a link this
      // also shows that the part lies beside the link and not beside its target.
      EXPECT_EQ(file.path().rfind(c.path + ".part", 0), 0u) << file.path();
    } else {
      EXPECT_EQ(file.path(), c.path);
    }
  }
}

TEST(PutInPlace, APartFileNotPutInPlaceIsRemovedAndTheNameKeepsItsFile) {
  TempDir dir;
  const std::string target = dir.File("out.gif");
  ASSERT_TRUE(WriteFile(target, kGif));
  std::string part;
  {
    // The inner block ends the PartFile's life before the checks, so its destructor has to do the
    // removal; the path is copied out because it is needed afterwards.
    const PartFile file(target);
    part = file.path();
    ASSERT_TRUE(WriteFile(part, Bytes{'h', 'a', 'l', 'f'}));
  }
  EXPECT_FALSE(Exists(part));
  EXPECT_EQ(ReadFile(target), kGif);
}

// The longest name a folder holds has no room for the part's suffix: the
// part's name is cut short, and the file still reaches the name.
TEST(PutInPlace, ANameOfTheLongestLengthStillGetsItsFile) {
  TempDir dir;
  // The x's and the four characters of ".gif" come to exactly NAME_MAX: where that is 255, 251 +
  // 4.
  const std::string target = dir.File(std::string(NAME_MAX - 4, 'x') + ".gif");
  PartFile file(target);
  // NAME_MAX limits one path component and not the whole path, so only the part after the last
  // slash is measured.
  const std::string leaf = file.path().substr(file.path().rfind('/') + 1);
  EXPECT_LE(leaf.size(), size_t(NAME_MAX));
  ASSERT_TRUE(WriteFile(file.path(), kGif)) << file.path();
  std::string why;
  ASSERT_TRUE(file.Place(&why)) << why;
  EXPECT_EQ(ReadFile(target), kGif);
}

// Parts made at once, as attempts of one export or exports beside each
// other, never share a name.
TEST(PutInPlace, PartNamesAreFresh) {
  TempDir dir;
  const std::string target = dir.File("out.gif");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    names.push_back(PartName(target));
    // Creating each part before asking again means the earlier names are already taken on disk
    // when the next one is chosen.
    ASSERT_TRUE(WriteFile(names.back(), kGif));
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_NE(names[0], names[2]);
}

}  // namespace
