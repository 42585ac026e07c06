#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Binding to libframewell.so, the video input library. The library is loaded
// with dlopen at the first call into it and each export is looked up by name
// at its own first call, so a program that never touches a movie never pays
// for the ~130 libraries FFmpeg pulls in.
//
// A library that cannot be loaded, or that lacks an export, does not crash
// the caller: the call returns the library's own failure answer (E_FAIL for
// status calls, -1 for queries, nothing for ShutDown) and the reason is kept
// for the caller to show (ErrorText / TakeError). The keyframe times and the
// display size are optional: a library without them (an older one) answers
// "unknown" keyframes and a display size that is the frames' size, and that
// is no error.
//
// Qt-free: the command-line tool shares it.
namespace flickerloom {

// Why a call could not reach the library.
enum class BindingError : uint8_t {
  None,
  LoadFailed,     // the library file could not be loaded
  MissingExport,  // the library lacks the export called
};

inline constexpr BindingError kLastBindingError = BindingError::MissingExport;

// The one place the binding's texts are made: `detail` is the loader's reason
// for LoadFailed and the export's name for MissingExport. Empty for None.
std::string BindingErrorText(BindingError code, const std::string& library,
                             const std::string& detail);

class FramewellBinding {
 public:
  // Failure status of the library (the generic failure code).
  static constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);  // framewell::kFail

  // The name of the library file beside the executable.
  static constexpr const char* kLibraryFileName = "libframewell.so";

  // Binds the library file at `libraryPath` (nothing is loaded yet).
  explicit FramewellBinding(std::string libraryPath);
  // The library stays loaded: its decoders may keep threads and static
  // state, and unloading it mid-process buys nothing.
  ~FramewellBinding() = default;

  FramewellBinding(const FramewellBinding&) = delete;
  FramewellBinding& operator=(const FramewellBinding&) = delete;

  // The folder of the running executable, without a trailing separator
  // (from /proc/self/exe, so it works before any GUI object exists).
  static std::string ExecutableFolder();
  // ExecutableFolder() + "/libframewell.so".
  static std::string DefaultLibraryPath();

  const std::string& LibraryPath() const { return m_Path; }

  // Loads the library now (if not yet loaded). False when it cannot be
  // loaded; the reason is then in ErrorText().
  bool Load();

  // True when a call could not reach the library and the failure has not
  // been taken yet.
  bool HasError() const;
  // The code of the last failure not yet taken; None when none.
  BindingError Error() const;
  // The last failure not yet taken: its BindingErrorText; empty when none.
  std::string ErrorText() const;
  // Returns the last failure text and clears it (and its code), so each
  // failure is shown once.
  std::string TakeError();

  // The eleven classic exports. Strings are zero-terminated UTF-16, read during the
  // call only; frame buffers hold width x height x 4 bytes.
  int32_t StartUp();
  void ShutDown();
  int32_t CreateVideoU(const char16_t* VidName, const char16_t* FileName, int32_t Flags);
  void FreeVideo(const char16_t* VidName);
  int32_t VideoExists(const char16_t* VidName);
  int64_t CountFrames(const char16_t* VidName);
  int64_t GetDurationMS(const char16_t* VidName);
  int32_t GetFrame(const char16_t* VidName, int64_t FrameNum, uint8_t* out);
  int32_t GetFrameByMSTime(const char16_t* VidName, int64_t Time, uint8_t* out);
  int32_t GetWidth(const char16_t* VidName);
  int32_t GetHeight(const char16_t* VidName);

  // The optional export: the count of keyframe times the video's index
  // lists, the first min(count, capacity) written to `out`, ascending, in
  // the milliseconds GetFrameByMSTime takes; -1 for a name no video has.
  // 0 (unknown) when the file gives none, and also, without recording an
  // error, when the library lacks the export or has not been loaded by an
  // earlier call (this call does not load it).
  int64_t GetKeyFrameTimesMS(const char16_t* VidName, int64_t* out, int64_t capacity);
  // The same as a list; empty when unknown or for a name no video has.
  std::vector<int64_t> KeyFrameTimes(const char16_t* VidName);

  // The other optional export: the size a player shows the video at, with
  // square pixels (a movie whose pixels are not square is wider or taller
  // than its frames). 0 with both written, -1 for a name no video has. A
  // library without the export (an older one), or whose answer has a side
  // below 1, shows the frames as they are: the answer is then GetWidth and
  // GetHeight's, and the missing export is no error.
  int32_t GetDisplaySize(const char16_t* VidName, int32_t* width, int32_t* height);

  // The third optional export, CancelCalls, as a function to keep and call
  // where no lock may be taken (a signal handler): looked up now, in the
  // library loaded already. Null when it is not loaded or lacks the export
  // (no error recorded).
  using CancelCallsFn = void (*)(int32_t);
  CancelCallsFn CancelCallsFunction();

  // The fourth optional export: the count of the video's packets that are
  // not keyframes as its index lists them, the first min(count, capacity)
  // times (decoding times in movie milliseconds) and compressed sizes
  // written to `times_ms` and `bytes`; -1 for a name no video has, 0 when
  // unknown, the library lacks the export or is not loaded yet.
  int64_t GetPacketSizes(const char16_t* VidName, int64_t* times_ms, int64_t* bytes,
                         int64_t capacity);
  // The same as two lists of one length; both empty when unknown.
  void PacketSizes(const char16_t* VidName, std::vector<int64_t>* times_ms,
                   std::vector<int64_t>* bytes);

  // The fifth optional export, SetScheduleMS: tells the video the times (in
  // GetFrameByMSTime's milliseconds) the calls on it will ask for from now
  // on, in the order of the caller's schedule, so that it decodes only the
  // frames they show; the frames it gives are the same either way. An empty
  // list ends that. True when the library took them; false, with no error
  // recorded, when it lacks the export, is not loaded yet, or refused them.
  bool TellSchedule(const char16_t* VidName, const std::vector<int64_t>& times_ms);

 private:
  enum Export {
    kStartUp,
    kShutDown,
    kCreateVideoU,
    kFreeVideo,
    kVideoExists,
    kCountFrames,
    kGetDurationMS,
    kGetFrame,
    kGetFrameByMSTime,
    kGetWidth,
    kGetHeight,
    kGetKeyFrameTimesMS,  // optional
    kGetDisplaySize,      // optional
    kCancelCalls,         // optional
    kGetPacketSizes,      // optional
    kSetScheduleMS,       // optional
    kExportCount
  };

  // The address of an export, looked up at its first use; null (with the
  // reason recorded) when the library or the export is not there.
  void* Resolve(Export which);
  // The same for an optional export: null without any error recorded.
  void* ResolveOptional(Export which);
  void SetError(BindingError code, std::string text);

  std::string m_Path;
  mutable std::mutex m_Lock;  // guards loading, lookups and the error text
  void* m_Handle = nullptr;
  bool m_LoadFailed = false;
  std::string m_LoadError;  // kept so every later call reports the same reason
  BindingError m_ErrorCode = BindingError::None;
  std::string m_Error;
  std::atomic<void*> m_Fn[kExportCount] = {};
  bool m_Missing[kExportCount] = {};
};

}  // namespace flickerloom
