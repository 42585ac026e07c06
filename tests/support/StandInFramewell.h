#pragma once

// The controls of the stand-in video library (StandInFramewell.cpp), looked
// up in the copy loaded from a path: a library is loaded once per process, so
// it is the very copy that a binding to the same path calls.

#include <cstdint>
#include <string>

namespace testsupport {

struct StandInFramewell {
  // Loads the library at `path` and resets its state; throws when it cannot
  // be loaded or lacks a control.
  explicit StandInFramewell(const std::string& path);

  void (*Reset)();
  void (*SetCreateResult)(int32_t);
  void (*SetMovie)(int32_t w, int32_t h, int64_t durationMS);
  void (*SetWriteFrames)(bool);
  void (*SetSolid)(uint32_t pixel);
  void (*SetLabelled)();
  void (*SetKeyFrames)(const int64_t* ms, int count);
  // The display size the open video answers; 0 x 0 for the frames' size.
  void (*SetDisplaySize)(int32_t w, int32_t h);
  // The gate: the capture at `time`, or the next ShutDown, waits at it.
  void (*HoldCaptureAt)(int64_t time);
  void (*HoldShutDown)();
  bool (*WaitHeld)();  // false when nothing reached the gate within a minute
  void (*Release)();
  int (*ShutDownCount)();
  int (*CreateCount)();
  int (*CaptureCount)();
  int64_t (*CaptureTime)(int i);
  int64_t (*LastTime)();
  const char16_t* (*LastName)();
  const char16_t* (*LastFile)();
  // The two patterns: by memory row (bottom row first), and the labelled one
  // as 0xRRGGBB with y counted from the top.
  uint32_t (*Pixel)(int x, int memoryRow, int64_t time);
  uint32_t (*LabelledPixel)(int x, int y, int64_t time);
};

}  // namespace testsupport
