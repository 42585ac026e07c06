#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Binding to libframewell.so, the video input library. The library is loaded
// with dlopen at the first call into it and each export is looked up by name
// at its own first call, so a program that never touches a movie never pays
// for the ~130 libraries FFmpeg pulls in.
//
// A library that cannot be loaded, or that lacks an export, does not crash
// the caller: the call returns the library's own failure answer (E_FAIL for
// status calls, -1 for queries, nothing for ShutDown) and the reason is kept
// for the caller to show (ErrorText / TakeError).
//
// Qt-free: the command-line tool shares it.
namespace flickerloom {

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
  // The last failure not yet taken: "<file>: <reason>"; empty when none.
  std::string ErrorText() const;
  // Returns the last failure text and clears it, so each failure is shown once.
  std::string TakeError();

  // The eleven exports. Strings are zero-terminated UTF-16, read during the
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
    kExportCount
  };

  // The address of an export, looked up at its first use; null (with the
  // reason recorded) when the library or the export is not there.
  void* Resolve(Export which);
  void SetError(std::string text);

  std::string m_Path;
  mutable std::mutex m_Lock;  // guards loading, lookups and the error text
  void* m_Handle = nullptr;
  bool m_LoadFailed = false;
  std::string m_LoadError;  // kept so every later call reports the same reason
  std::string m_Error;
  std::atomic<void*> m_Fn[kExportCount] = {};
  bool m_Missing[kExportCount] = {};
};

}  // namespace flickerloom
