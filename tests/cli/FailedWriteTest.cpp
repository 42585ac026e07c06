// A file that cannot be written, by cause and by export: the tool's exports
// (classic, --quality 90, --max-size, the stills) and the engine's functions
// that the tool and the window call. Each fails with the cause's own error
// naming the file, leaves nothing new under the name or beside it, and keeps
// the bytes of the file that was there. Each cause is the real one: a small
// disk that fills up, a disk mounted read-only, a folder whose permission bits
// forbid writing (with root's override taken away), a file where a folder
// should be, a folder where the file should be, and a file size limit. The
// disks need mounting; where that is not allowed, their cases are skipped.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "engine/ExportChoices.h"
#include "engine/ExportCore.h"
#include "engine/StillExport.h"
#include "gif/GifError.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/GifProbe.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace flickerloom;
using testsupport::Bytes;

namespace {

const std::string kCli = FLICKERLOOM_CLI_PATH;
const std::string kSetpriv = "/usr/bin/setpriv";
// The capabilities by which root writes where the permission bits say no.
const char* const kOverrideCaps = "-dac_override,-dac_read_search,-fowner";

const Bytes kOldFile = {'G', 'I', 'F', '8', '9', 'a', 'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};

// Room left on the small disk, and the file size limit: less than any of the
// exports below writes.
constexpr int64_t kRoom = 16 * 1024;

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- the causes --------------------------------------------------------------

enum class Cause {
  FullDisk,
  ReadOnlyDisk,
  NoWritePermission,
  NameUnderAFile,
  NameIsAFolder,
  FileSizeLimit
};

struct CauseCase {
  const char* name;
  Cause cause;
  int err;            // what the system says
  const char* words;  // what the tool says of it
};

const CauseCase kCauses[] = {
    {"FullDisk", Cause::FullDisk, ENOSPC, "the disk is full"},
    {"ReadOnlyDisk", Cause::ReadOnlyDisk, EROFS, "the disk is read-only"},
    {"NoWritePermission", Cause::NoWritePermission, EACCES,
     "there is no permission to write there"},
    {"NameUnderAFile", Cause::NameUnderAFile, ENOTDIR,
     "a part of the path is a file, not a folder"},
    {"NameIsAFolder", Cause::NameIsAFolder, EISDIR, "the name is a folder"},
    {"FileSizeLimit", Cause::FileSizeLimit, EFBIG,
     "the file would be larger than the system allows"},
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

// A tmpfs of its own on `path`, unmounted when the object goes.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    fs::create_directory(path_);
    mounted_ = mount("flickerloom-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "size=512k,mode=0777") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the disk until `room` bytes are left.
  bool LeaveRoom(int64_t room) {
    struct statvfs st {};
    if (statvfs(path_.c_str(), &st) != 0) return false;
    const int64_t free = int64_t(st.f_bavail) * int64_t(st.f_frsize);
    if (!testsupport::WriteFile(path_ + "/filler", Bytes(size_t(free - room), 'f'))) return false;
    return statvfs(path_.c_str(), &st) == 0 && int64_t(st.f_bavail) * int64_t(st.f_frsize) <= room;
  }
  bool MakeReadOnly() {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

// Takes from this thread, while the object lives, the capabilities by which
// root ignores the permission bits; threads it starts meanwhile lack them too.
class WithoutOverride {
 public:
  WithoutOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct less[2];
    std::memcpy(less, saved_, sizeof less);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      less[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = syscall(SYS_capset, &header_, less) == 0;
  }
  ~WithoutOverride() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

// A file size limit of kRoom bytes for this process (and the children it
// starts meanwhile), with SIGXFSZ ignored so that a write past it fails with
// EFBIG instead of ending the process.
class SizeLimit {
 public:
  SizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit less = saved_;
    less.rlim_cur = rlim_t(kRoom);
    setrlimit(RLIMIT_FSIZE, &less);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// The place a cause is set up in: the name to write, the file whose bytes
// must stay, and the folder where nothing may appear.
struct Place {
  std::string name;
  std::string kept;
  Bytes kept_bytes;
  std::string folder;
  std::unique_ptr<SmallDisk> disk;
  bool locked = false;  // the folder's permission bits forbid writing
  ~Place() {
    if (locked) fs::permissions(folder, fs::perms(0755));  // so that it can be removed
  }
};

// ---- the exports -------------------------------------------------------------

enum class Export {
  CliClassic,
  CliQuality90,
  CliMaxSize,
  CliStillGif,
  CliStillPng,
  WindowClassic,  // RunAnimExport: the window's two steps
  Streamed,       // RunAnimExportStreamed: the tool's classic road
  Quality90,      // RunChoicesExport with the fine encoder
  MaxSize,        // RunChoicesExport under a size limit
  StillGif,       // WriteStillGIF: the window's and the tool's still GIF
};

struct ExportCase {
  const char* name;
  Export kind;
  const char* ext;
  bool cli() const { return kind <= Export::CliStillPng; }
};

const ExportCase kExports[] = {
    {"CliClassic", Export::CliClassic, ".gif"},   {"CliQuality90", Export::CliQuality90, ".gif"},
    {"CliMaxSize", Export::CliMaxSize, ".gif"},   {"CliStillGif", Export::CliStillGif, ".gif"},
    {"CliStillPng", Export::CliStillPng, ".png"}, {"WindowClassic", Export::WindowClassic, ".gif"},
    {"Streamed", Export::Streamed, ".gif"},       {"Quality90", Export::Quality90, ".gif"},
    {"MaxSize", Export::MaxSize, ".gif"},         {"StillGif", Export::StillGif, ".gif"},
};

void PrintTo(const ExportCase& e, std::ostream* os) { *os << e.name; }

// How an export ended.
struct Outcome {
  bool failed = false;
  int err = 0;  // the engine's system_error
  ExportError error = ExportError::None;
  GifError gif = GifError::None;
  std::string text;  // the engine's text, or the tool's stderr
};

// Synthetic frames with many colours: every GIF of them is far above kRoom.
constexpr int kW = 160, kH = 120;

ChoicesSource Frames() {
  ChoicesSource s;
  s.width = kW;
  s.height = kH;
  s.frames = [](int32_t ms, uint8_t* frame) {
    exporttest::DrawRich(frame, kW, kH, ms);
    return true;
  };
  return s;
}

Outcome RunEngine(Export kind, const std::string& name) {
  Outcome o;
  exporttest::Progress progress;
  const ChoicesSource source = Frames();
  auto take = [&o](const ExportResult& r) {
    o.failed = r.status == ExportStatus::Failed;
    o.err = r.system_error;
    o.error = r.error;
    o.gif = r.gif_error;
    o.text = r.error_text;
  };
  if (kind == Export::WindowClassic || kind == Export::Streamed) {
    AnimExportJob job;
    job.source = source.frames;
    job.start_ms = 0;
    job.end_ms = 1000;
    job.width = job.out_width = kW;
    job.height = job.out_height = kH;
    job.file_name = name;
    job.progress = progress.vars();
    job.threads = 2;
    take(kind == Export::WindowClassic ? RunAnimExport(job) : RunAnimExportStreamed(job));
  } else if (kind == Export::StillGif) {
    // One frame is a smaller file: a larger frame keeps it above kRoom.
    constexpr int w = 2 * kW, h = 2 * kH;
    std::vector<uint8_t> frame(size_t(w) * h * 4);
    exporttest::DrawRich(frame.data(), w, h, 0);
    ExportFailure failure;
    o.failed = !WriteStillGIF(name.c_str(), frame.data(), w, h, &failure);
    o.err = failure.system_error;
    o.error = failure.code;
    o.gif = failure.gif;
    o.text = failure.text;
  } else {
    ExportChoices choices;
    choices.start_ms = 0;
    choices.end_ms = 1000;
    choices.quality = 90;
    if (kind == Export::MaxSize) choices.max_bytes = 10'000'000;
    take(RunChoicesExport(source, choices, name, progress.vars(), 2, {}));
  }
  return o;
}

class FailedWrite : public testing::TestWithParam<std::tuple<CauseCase, ExportCase>> {
 protected:
  static void SetUpTestSuite() {
    movie_dir_ = new testsupport::TempDir("flickerloom-failed-write");
    fixtures::MovieSpec spec;
    spec.path = movie_dir_->File("scene.avi");  // 320x240: every GIF of it is far above kRoom
    spec.frames = 30;
    spec.pattern = fixtures::Pattern::Scene;
    std::string error;
    ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
  }
  static void TearDownTestSuite() { delete movie_dir_; }

  // Sets up the cause; false (after GTEST_SKIP) when it cannot be had here.
  bool Prepare(Cause cause, const std::string& ext, Place* p) {
    const std::string leaf = "out" + ext;
    p->folder = dir_.path();
    switch (cause) {
      case Cause::FullDisk:
      case Cause::ReadOnlyDisk:
        p->disk = std::make_unique<SmallDisk>(dir_.File("disk"));
        if (!p->disk->mounted()) {
          Skip("a small disk could not be mounted here (" + p->disk->why() + ")");
          return false;
        }
        p->folder = dir_.File("disk");
        break;
      case Cause::NoWritePermission:
        p->folder = dir_.File("locked");
        fs::create_directory(p->folder);
        break;
      case Cause::NameUnderAFile:
        p->kept = dir_.File("plain.txt");
        p->name = p->kept + "/" + leaf;
        break;
      case Cause::NameIsAFolder:
        p->name = dir_.File(leaf);
        fs::create_directory(p->name);
        p->kept = p->name + "/inside";
        break;
      case Cause::FileSizeLimit:
        break;
    }
    if (p->name.empty()) p->name = p->folder + "/" + leaf;
    if (p->kept.empty()) p->kept = p->name;
    p->kept_bytes = kOldFile;
    if (!testsupport::WriteFile(p->kept, kOldFile)) {
      ADD_FAILURE() << "cannot write " << p->kept;
      return false;
    }
    if (cause == Cause::FullDisk && !p->disk->LeaveRoom(kRoom)) {
      ADD_FAILURE() << "cannot fill the small disk";
      return false;
    }
    if (cause == Cause::ReadOnlyDisk && !p->disk->MakeReadOnly()) {
      ADD_FAILURE() << "cannot make the small disk read-only: " << std::strerror(errno);
      return false;
    }
    if (cause == Cause::NoWritePermission) {
      fs::permissions(p->folder, fs::perms(0555));
      p->locked = true;
    }
    return true;
  }

  Outcome RunCli(const ExportCase& e, Cause cause, const std::string& name) {
    const std::string movie = movie_dir_->File("scene.avi");
    std::vector<std::string> args;
    if (e.kind == Export::CliStillGif || e.kind == Export::CliStillPng) {
      args = {"still", movie, "--at", "0", "-o", name};
    } else {
      args = {"export", movie, "-o", name, "--end", "1000", "--quiet"};
      if (e.kind == Export::CliQuality90) args.insert(args.end(), {"--quality", "90"});
      if (e.kind == Export::CliMaxSize) args.insert(args.end(), {"--max-size", "10M"});
    }
    std::string program = kCli;
    if (cause == Cause::NoWritePermission && geteuid() == 0) {
      // Root writes anywhere: without the override the bits count.
      args.insert(args.begin(), {"--bounding-set", kOverrideCaps, kCli});
      program = kSetpriv;
    }
    std::unique_ptr<SizeLimit> limit;
    if (cause == Cause::FileSizeLimit) limit = std::make_unique<SizeLimit>();
    // Attempts for names that are not files go to the temporary folder: a
    // private one, to see that nothing is left there either.
    clitest::Child child(program, args, {"TMPDIR=" + tmp_.path()});
    limit.reset();  // the child has it
    const clitest::ChildResult r = child.Wait();
    Outcome o;
    o.failed = r.exitCode == 1;
    o.text = r.err;
    return o;
  }

  Outcome RunInProcess(Export kind, Cause cause, const std::string& name) {
    std::unique_ptr<WithoutOverride> without;
    std::unique_ptr<SizeLimit> limit;
    if (cause == Cause::NoWritePermission) without = std::make_unique<WithoutOverride>();
    if (cause == Cause::FileSizeLimit) limit = std::make_unique<SizeLimit>();
    return RunEngine(kind, name);
  }

  // Skips (and says why) when this process writes into the locked folder
  // despite its permission bits.
  bool PermissionBitsCount(const CauseCase& c, const ExportCase& e, const Place& p) {
    if (c.cause != Cause::NoWritePermission) return true;
    if (e.cli() && geteuid() == 0) {
      clitest::Child probe(kSetpriv, {"--bounding-set", kOverrideCaps, "/bin/true"});
      if (probe.Wait().exitCode != 0) {
        Skip("setpriv cannot take root's override away here");
        return false;
      }
      return true;
    }
    WithoutOverride without;
    const std::string probe = p.folder + "/probe";
    if (FILE* f = std::fopen(probe.c_str(), "wb")) {
      std::fclose(f);
      std::remove(probe.c_str());
      Skip("this process writes where the permission bits say no");
      return false;
    }
    return true;
  }

  static void Skip(const std::string& why) { GTEST_SKIP() << why; }

  testsupport::TempDir dir_{"flickerloom-failed-write"};
  testsupport::TempDir tmp_{"flickerloom-failed-write-tmp"};
  static testsupport::TempDir* movie_dir_;
};
testsupport::TempDir* FailedWrite::movie_dir_ = nullptr;

TEST_P(FailedWrite, TheCauseIsSaidAndNothingIsLost) {
  const auto& [c, e] = GetParam();
  Place p;
  if (!Prepare(c.cause, e.ext, &p) || !PermissionBitsCount(c, e, p)) return;
  const std::vector<std::string> before = Listing(p.folder);

  const Outcome o = e.cli() ? RunCli(e, c.cause, p.name) : RunInProcess(e.kind, c.cause, p.name);

  ASSERT_TRUE(o.failed) << o.text;
  if (e.cli()) {
    // One line naming the file and the cause in plain words.
    EXPECT_NE(o.text.find("flickerloom-cli: " + p.name + ": " + c.words), std::string::npos)
        << o.text;
    EXPECT_TRUE(Listing(tmp_.path()).empty()) << "an attempt was left in the temporary folder";
  } else {
    EXPECT_EQ(o.err, c.err) << std::strerror(o.err) << " instead of " << std::strerror(c.err);
    // The codec's own text, as the window shows it.
    EXPECT_EQ(o.error, ExportError::Gif) << o.text;
    EXPECT_EQ(o.text, GifErrorText(o.gif));
  }
  EXPECT_EQ(testsupport::ReadFile(p.kept), p.kept_bytes) << "the file there was not kept";
  EXPECT_EQ(Listing(p.folder), before) << "something was left beside the name";
  if (c.cause == Cause::NameIsAFolder) {
    EXPECT_EQ(Listing(p.name), std::vector<std::string>{"inside"});
  }
}

INSTANTIATE_TEST_SUITE_P(CausesByExport, FailedWrite,
                         testing::Combine(testing::ValuesIn(kCauses), testing::ValuesIn(kExports)),
                         [](const testing::TestParamInfo<std::tuple<CauseCase, ExportCase>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  std::get<1>(i.param).name;
                         });

// ---- ends that are no write failure -------------------------------------------

// A cancel or a failing source, in the engine's exports: a cancel before the
// file exists and a failure keep the old file and leave nothing beside it; a
// cancel while writing puts the whole shorter GIF in its place.
enum class Stop { CancelBeforeTheFile, CancelWhileWriting, SourceFails };

struct StopCase {
  const char* name;
  Stop stop;
};

void PrintTo(const StopCase& s, std::ostream* os) { *os << s.name; }

const StopCase kStops[] = {
    {"CancelBeforeTheFile", Stop::CancelBeforeTheFile},
    {"CancelWhileWriting", Stop::CancelWhileWriting},
    {"SourceFails", Stop::SourceFails},
};

const ExportCase kEngineExports[] = {
    {"WindowClassic", Export::WindowClassic, ".gif"},
    {"Streamed", Export::Streamed, ".gif"},
    {"Quality90", Export::Quality90, ".gif"},
    {"MaxSize", Export::MaxSize, ".gif"},
};

class StoppedExport : public testing::TestWithParam<std::tuple<StopCase, ExportCase>> {};

TEST_P(StoppedExport, KeepsTheOldFileOrPutsAWholeGifInItsPlace) {
  const auto& [s, e] = GetParam();
  testsupport::TempDir dir("flickerloom-stopped");
  const std::string name = dir.File("out.gif");
  ASSERT_TRUE(testsupport::WriteFile(name, kOldFile));

  exporttest::Progress progress;
  constexpr int64_t kWritten = 3;  // frames written before the cancel
  ChoicesSource source = Frames();
  const FrameSource frames = source.frames;
  source.frames = [&](int32_t ms, uint8_t* frame) {
    if (s.stop == Stop::CancelBeforeTheFile) progress.want_kill.store(true);
    if (s.stop == Stop::SourceFails && ms >= 500) throw std::runtime_error("the decoder broke");
    return frames(ms, frame);
  };
  auto written = [&](int64_t n) {
    if (s.stop == Stop::CancelWhileWriting && n == kWritten) progress.want_kill.store(true);
  };
  ExportResult r;
  if (e.kind == Export::WindowClassic || e.kind == Export::Streamed) {
    AnimExportJob job;
    job.source = source.frames;
    job.end_ms = 1500;
    job.width = job.out_width = kW;
    job.height = job.out_height = kH;
    job.file_name = name;
    job.progress = progress.vars();
    job.threads = 1;  // the cancel lands after exactly kWritten frames
    job.frame_written = written;
    r = e.kind == Export::WindowClassic ? RunAnimExport(job) : RunAnimExportStreamed(job);
  } else {
    ExportChoices choices;
    choices.end_ms = 1500;
    choices.quality = 90;
    if (e.kind == Export::MaxSize) choices.max_bytes = 10'000'000;
    ExportHooks hooks;
    hooks.frame_written = written;
    r = RunChoicesExport(source, choices, name, progress.vars(), 1, hooks);
  }

  EXPECT_EQ(testsupport::PartsBeside(name), std::vector<std::string>{});
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.gif"});
  if (s.stop == Stop::CancelWhileWriting) {
    EXPECT_EQ(r.status, ExportStatus::Cancelled) << r.error_text;
    const gifprobe::Gif gif = gifprobe::Read(name);
    ASSERT_TRUE(gif.ok) << gif.error;
    // The fine encoder holds a frame back until the next shows whether its
    // delay grows; a cancel writes it too.
    EXPECT_GE(r.frames_written, kWritten);
    EXPECT_EQ(int64_t(gif.images.size()), r.frames_written);
  } else {
    EXPECT_EQ(r.status,
              s.stop == Stop::SourceFails ? ExportStatus::Failed : ExportStatus::Cancelled)
        << r.error_text;
    EXPECT_EQ(testsupport::ReadFile(name), kOldFile);
  }
}

INSTANTIATE_TEST_SUITE_P(StopsByExport, StoppedExport,
                         testing::Combine(testing::ValuesIn(kStops),
                                          testing::ValuesIn(kEngineExports)),
                         [](const testing::TestParamInfo<std::tuple<StopCase, ExportCase>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  std::get<1>(i.param).name;
                         });

}  // namespace
