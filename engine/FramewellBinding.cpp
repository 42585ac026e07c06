/*
 * Reaches the video library through function addresses found by name at run time and kept in m_Fn,
 * so that after the first lookup a call costs one atomic load and takes no lock. Required exports
 * go through Resolve, which loads the library if need be and records why it failed; optional ones
 * go through ResolveOptional, which does neither and so finds nothing until another call has
 * loaded it. m_Lock covers loading, lookups and the error text, but is released before the
 * library's function runs, so a long decode doesn't block other threads here. The list methods
 * check what the library answers before passing it on.
 */
#include "engine/FramewellBinding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>

#include "video/Framewell.h"

namespace flickerloom {

namespace {

// The exported names, in the order of FramewellBinding::Export.
constexpr const char* kExportNames[] = {
    "StartUp",          "ShutDown",    "CreateVideoU",   "FreeVideo",
    "VideoExists",      "CountFrames", "GetDurationMS",  "GetFrame",
    "GetFrameByMSTime", "GetWidth",    "GetHeight",      "GetKeyFrameTimesMS",
    "GetDisplaySize",   "CancelCalls", "GetPacketSizes", "SetScheduleMS",
};

// More keyframe times than this are not taken from a library (a list of 4M
// times is 32 MB: ten hours of 60 fps with every frame a keyframe).
constexpr int64_t kMaxKeyFrameTimes = int64_t(1) << 22;
// Nor more packet sizes than this (64 MB in all for both lists).
constexpr int64_t kMaxPacketSizes = int64_t(1) << 22;

// The header spells the value out for itself; this keeps the two equal.
static_assert(FramewellBinding::kFail == framewell::kFail);
// Checks the count alone. Names are picked by the Export value, so one out of order would fetch
// another function and call it through the wrong type.
static_assert(sizeof(kExportNames) / sizeof(kExportNames[0]) == 16, "one name per export");

}  // namespace

std::string BindingErrorText(BindingError code, const std::string& library,
                             const std::string& detail) {
  switch (code) {
    case BindingError::None:
      break;
    case BindingError::LoadFailed:
      return "The video library \"" + library + "\" could not be loaded: " + detail;
    case BindingError::MissingExport:
      return "The video library \"" + library + "\" has no function \"" + detail + "\".";
  }
  return {};
}

FramewellBinding::FramewellBinding(std::string libraryPath) : m_Path(std::move(libraryPath)) {}

std::string FramewellBinding::ExecutableFolder() {
  std::string buf(4096, '\0');
  // readlink writes no terminating zero: its return value is the length, and the buffer is cut to
  // it.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return ".";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A program directly under the root: the substring before the slash would be empty.
  if (slash == 0) return "/";
  return buf.substr(0, slash);
}

std::string FramewellBinding::DefaultLibraryPath() {
  std::string folder = ExecutableFolder();
  // The root folder already ends in a slash, so none is added there.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + kLibraryFileName;
}

// Takes no lock itself: the caller must hold m_Lock, which is not recursive.
void FramewellBinding::SetError(BindingError code, std::string text) {
  m_ErrorCode = code;
  m_Error = std::move(text);
}

// Tries dlopen once. A failure is final for this object: later calls record the kept reason again,
// even after TakeError has cleared the last one.
bool FramewellBinding::Load() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_Handle) return true;
  if (!m_LoadFailed) {
    // Drops any older loader message, so that the one read after dlopen belongs to this attempt.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here, with a reason to show, instead of in the
    // middle of a later call; RTLD_LOCAL keeps the library's symbols from serving libraries loaded
    // afterwards.
    m_Handle = dlopen(m_Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_Handle) {
      const char* why = dlerror();
      m_LoadFailed = true;
      m_LoadError =
          BindingErrorText(BindingError::LoadFailed, m_Path, why ? why : "unknown reason");
    }
  }
  if (!m_Handle) {
    SetError(BindingError::LoadFailed, m_LoadError);
    return false;
  }
  return true;
}

void* FramewellBinding::Resolve(Export which) {
  // Pairs with the release store below; once an address is there, neither the lock nor Load is
  // needed.
  if (void* fn = m_Fn[which].load(std::memory_order_acquire)) return fn;
  // Must come before the guard: Load locks m_Lock itself and would deadlock under it.
  if (!Load()) return nullptr;
  std::lock_guard<std::mutex> guard(m_Lock);
  // Another thread may have stored the address while this one waited; the lock already gives the
  // ordering, so relaxed is enough.
  if (void* fn = m_Fn[which].load(std::memory_order_relaxed)) return fn;
  const char* name = kExportNames[which];
  // A failed lookup is not repeated, but its error is recorded at each call, so it shows up again
  // after TakeError.
  if (!m_Missing[which]) {
    dlerror();
    void* fn = dlsym(m_Handle, name);
    if (fn) {
      m_Fn[which].store(fn, std::memory_order_release);
      return fn;
    }
    m_Missing[which] = true;
  }
  SetError(BindingError::MissingExport,
           BindingErrorText(BindingError::MissingExport, m_Path, name));
  return nullptr;
}

void* FramewellBinding::ResolveOptional(Export which) {
  if (void* fn = m_Fn[which].load(std::memory_order_acquire)) return fn;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (void* fn = m_Fn[which].load(std::memory_order_relaxed)) return fn;
  // Without a handle the export is not marked missing, so a call made too early doesn't hide it
  // once the library is loaded.
  if (!m_Handle || m_Missing[which]) return nullptr;
  dlerror();
  void* fn = dlsym(m_Handle, kExportNames[which]);
  dlerror();  // a missing optional export leaves no reason behind
  if (fn)
    m_Fn[which].store(fn, std::memory_order_release);
  else
    m_Missing[which] = true;
  return fn;
}

bool FramewellBinding::HasError() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  // Judged by the text: SetError and TakeError change text and code together.
  return !m_Error.empty();
}

BindingError FramewellBinding::Error() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_ErrorCode;
}

std::string FramewellBinding::ErrorText() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Error;
}

// Reads and clears under one lock, so two threads can't both take the same failure.
std::string FramewellBinding::TakeError() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_ErrorCode = BindingError::None;
  return std::exchange(m_Error, std::string());
}

int32_t FramewellBinding::StartUp() {
  auto fn = reinterpret_cast<framewell::StartUpFn>(Resolve(kStartUp));
  return fn ? fn() : kFail;
}

void FramewellBinding::ShutDown() {
  if (auto fn = reinterpret_cast<framewell::ShutDownFn>(Resolve(kShutDown))) fn();
}

int32_t FramewellBinding::CreateVideoU(const char16_t* VidName, const char16_t* FileName,
                                       int32_t Flags) {
  auto fn = reinterpret_cast<framewell::CreateVideoUFn>(Resolve(kCreateVideoU));
  return fn ? fn(VidName, FileName, Flags) : kFail;
}

void FramewellBinding::FreeVideo(const char16_t* VidName) {
  if (auto fn = reinterpret_cast<framewell::FreeVideoFn>(Resolve(kFreeVideo))) fn(VidName);
}

int32_t FramewellBinding::VideoExists(const char16_t* VidName) {
  auto fn = reinterpret_cast<framewell::VideoExistsFn>(Resolve(kVideoExists));
  // An unreachable library answers 0 here, not -1 or kFail; only the recorded error tells that
  // apart from the library's own 0.
  return fn ? fn(VidName) : 0;
}

int64_t FramewellBinding::CountFrames(const char16_t* VidName) {
  auto fn = reinterpret_cast<framewell::CountFramesFn>(Resolve(kCountFrames));
  // -1 keeps a failed call distinct from a count of 0.
  return fn ? fn(VidName) : -1;
}

int64_t FramewellBinding::GetDurationMS(const char16_t* VidName) {
  auto fn = reinterpret_cast<framewell::GetDurationMSFn>(Resolve(kGetDurationMS));
  return fn ? fn(VidName) : -1;
}

int32_t FramewellBinding::GetFrame(const char16_t* VidName, int64_t FrameNum, uint8_t* out) {
  auto fn = reinterpret_cast<framewell::GetFrameFn>(Resolve(kGetFrame));
  return fn ? fn(VidName, FrameNum, out) : kFail;
}

int32_t FramewellBinding::GetFrameByMSTime(const char16_t* VidName, int64_t Time, uint8_t* out) {
  auto fn = reinterpret_cast<framewell::GetFrameByMSTimeFn>(Resolve(kGetFrameByMSTime));
  return fn ? fn(VidName, Time, out) : kFail;
}

int32_t FramewellBinding::GetWidth(const char16_t* VidName) {
  auto fn = reinterpret_cast<framewell::GetWidthFn>(Resolve(kGetWidth));
  return fn ? fn(VidName) : -1;
}

int32_t FramewellBinding::GetHeight(const char16_t* VidName) {
  auto fn = reinterpret_cast<framewell::GetHeightFn>(Resolve(kGetHeight));
  return fn ? fn(VidName) : -1;
}

int64_t FramewellBinding::GetKeyFrameTimesMS(const char16_t* VidName, int64_t* out,
                                             int64_t capacity) {
  auto fn = reinterpret_cast<framewell::GetKeyFrameTimesMSFn>(ResolveOptional(kGetKeyFrameTimesMS));
  return fn ? fn(VidName, out, capacity) : 0;
}

// Asks twice: first for the count, with no buffer, then for the times themselves.
std::vector<int64_t> FramewellBinding::KeyFrameTimes(const char16_t* VidName) {
  const int64_t count = GetKeyFrameTimesMS(VidName, nullptr, 0);
  // Tested before the vector is sized, so an absurd count never becomes an allocation. The -1 of
  // an unknown name ends here too.
  if (count <= 0 || count > kMaxKeyFrameTimes) return {};
  std::vector<int64_t> times(static_cast<size_t>(count));
  // Times must strictly ascend: 0, 2000, 2000 is refused for its repeat. That is why only the
  // first needs the test against negatives.
  const int64_t again = GetKeyFrameTimesMS(VidName, times.data(), count);
  // The same video answers the same, in order; a library that does not is
  // not believed.
  if (again != count || times.front() < 0 ||
      std::adjacent_find(times.begin(), times.end(), std::greater_equal<int64_t>()) != times.end())
    return {};
  return times;
}

int64_t FramewellBinding::GetPacketSizes(const char16_t* VidName, int64_t* times_ms, int64_t* bytes,
                                         int64_t capacity) {
  auto fn = reinterpret_cast<framewell::GetPacketSizesFn>(ResolveOptional(kGetPacketSizes));
  return fn ? fn(VidName, times_ms, bytes, capacity) : 0;
}

// Both lists are emptied first and filled only after the checks, so each early return leaves them
// empty and they never differ in length.
void FramewellBinding::PacketSizes(const char16_t* VidName, std::vector<int64_t>* times_ms,
                                   std::vector<int64_t>* bytes) {
  times_ms->clear();
  bytes->clear();
  const int64_t count = GetPacketSizes(VidName, nullptr, nullptr, 0);
  if (count <= 0 || count > kMaxPacketSizes) return;
  // Filled aside, so that answers which fail the checks don't reach the caller. Order isn't
  // required here, hence the search for the smallest time instead of a look at the first.
  std::vector<int64_t> t(static_cast<size_t>(count)), b(static_cast<size_t>(count));
  // The same video answers the same; a library that does not, or gives a
  // time before the movie or a size below 1, is not believed.
  if (GetPacketSizes(VidName, t.data(), b.data(), count) != count ||
      *std::min_element(t.begin(), t.end()) < 0 || *std::min_element(b.begin(), b.end()) < 1)
    return;
  *times_ms = std::move(t);
  *bytes = std::move(b);
}

bool FramewellBinding::TellSchedule(const char16_t* VidName, const std::vector<int64_t>& times_ms) {
  auto fn = reinterpret_cast<framewell::SetScheduleMSFn>(ResolveOptional(kSetScheduleMS));
  return fn && fn(VidName, times_ms.data(), int64_t(times_ms.size())) == 0;
}

// Each return of -1 leaves the caller's width and height untouched.
int32_t FramewellBinding::GetDisplaySize(const char16_t* VidName, int32_t* width, int32_t* height) {
  if (!width || !height) return -1;
  if (auto fn = reinterpret_cast<framewell::GetDisplaySizeFn>(ResolveOptional(kGetDisplaySize))) {
    int32_t w = 0, h = 0;
    const int32_t status = fn(VidName, &w, &h);
    // A refusal by the export is final; only a missing export or a side below 1 falls through to
    // the frames' size.
    if (status != 0) return -1;
    if (w > 0 && h > 0) {
      *width = w;
      *height = h;
      return 0;
    }
  }
  // These are required exports: unlike the lookup above, they load the library if needed and
  // record an error when they can't be reached.
  const int32_t w = GetWidth(VidName), h = GetHeight(VidName);
  if (w < 0 || h < 0) return -1;
  *width = w;
  *height = h;
  return 0;
}

FramewellBinding::CancelCallsFn FramewellBinding::CancelCallsFunction() {
  // The header declares the type for itself; this fails the build if the two signatures drift
  // apart, which the cast below would hide.
  static_assert(std::is_same_v<CancelCallsFn, framewell::CancelCallsFn>);
  // The lookup may lock m_Lock, so fetch the pointer beforehand, not inside a signal handler.
  return reinterpret_cast<CancelCallsFn>(ResolveOptional(kCancelCalls));
}

}  // namespace flickerloom
