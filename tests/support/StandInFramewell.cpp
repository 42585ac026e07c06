#include "tests/support/StandInFramewell.h"

#include <dlfcn.h>

#include <stdexcept>

namespace testsupport {

namespace {

// F is deduced from the field, and the cast checks nothing: the field's signature must match the
// export exactly.
template <typename F>
void Bind(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  if (!fn) throw std::runtime_error(std::string("stand-in library lacks ") + name);
}

}  // namespace

StandInFramewell::StandInFramewell(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) throw std::runtime_error(std::string("cannot load the stand-in library: ") + dlerror());
  Bind(h, "StandInReset", Reset);
  Bind(h, "StandInSetCreateResult", SetCreateResult);
  Bind(h, "StandInSetMovie", SetMovie);
  Bind(h, "StandInSetWriteFrames", SetWriteFrames);
  Bind(h, "StandInSetSolid", SetSolid);
  Bind(h, "StandInSetLabelled", SetLabelled);
  Bind(h, "StandInSetKeyFrames", SetKeyFrames);
  Bind(h, "StandInSetDisplaySize", SetDisplaySize);
  Bind(h, "StandInHoldCaptureAt", HoldCaptureAt);
  Bind(h, "StandInHoldShutDown", HoldShutDown);
  Bind(h, "StandInWaitHeld", WaitHeld);
  Bind(h, "StandInRelease", Release);
  Bind(h, "StandInShutDownCount", ShutDownCount);
  Bind(h, "StandInCreateCount", CreateCount);
  Bind(h, "StandInCaptureCount", CaptureCount);
  Bind(h, "StandInCaptureTime", CaptureTime);
  Bind(h, "StandInLastTime", LastTime);
  Bind(h, "StandInLastName", LastName);
  Bind(h, "StandInLastFile", LastFile);
  Bind(h, "StandInPixel", Pixel);
  Bind(h, "StandInLabelledPixel", LabelledPixel);
  Reset();
}

}  // namespace testsupport
