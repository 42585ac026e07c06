#pragma once

// libframewell.so: opens movie files, decodes their video and hands out single
// 32-bit frames by time or frame number. These sixteen functions are the
// whole interface; a program binds them by name (dlopen/dlsym). The first
// eleven are the classic set; GetKeyFrameTimesMS, GetDisplaySize,
// CancelCalls, GetPacketSizes and SetScheduleMS came later, and a caller
// must not count on them being there.
//
// Video names are zero-terminated UTF-16 strings, read during the call only
// and compared code unit by code unit (case counts). A frame buffer holds
// width x height x 4 bytes: blue, green, red and a fourth byte per pixel,
// rows without gap, the bottom row of the picture first. Frames are upright:
// turned and mirrored as the video stream's display matrix says (quarter
// turns only), so GetWidth and GetHeight are the sides as shown.
//
// Status results: 0 success, 0x80004005 generic failure; queries answer -1
// for a name no video has.
//
// Threads: calls on one video must not overlap; calls on different videos may
// (each video decodes on its own, so several names opened on one file read it
// in parallel). FreeVideo, ShutDown and CreateVideoU replacing a video wait
// for the calls in progress to end and never free a video under one; the
// file a CreateVideoU opens is read without holding the other videos up.
//
// Every call returns: on a file whose rest yields no frame (a long run of
// zeros or garbage), a call stops reading at a bound far above what a sound
// movie reads between two frames, and ends as at the end of the file.

#include <cstdint>

#if defined(FRAMEWELL_BUILDING)
#define FRAMEWELL_API __attribute__((visibility("default")))
#else
#define FRAMEWELL_API
#endif

extern "C" {

FRAMEWELL_API int32_t StartUp();
FRAMEWELL_API void ShutDown();
FRAMEWELL_API int32_t CreateVideoU(const char16_t* VidName, const char16_t* FileName,
                                   int32_t Flags);
FRAMEWELL_API void FreeVideo(const char16_t* VidName);
FRAMEWELL_API int32_t VideoExists(const char16_t* VidName);
FRAMEWELL_API int64_t CountFrames(const char16_t* VidName);
FRAMEWELL_API int64_t GetDurationMS(const char16_t* VidName);
FRAMEWELL_API int32_t GetFrame(const char16_t* VidName, int64_t FrameNum, uint8_t* out);
FRAMEWELL_API int32_t GetFrameByMSTime(const char16_t* VidName, int64_t Time, uint8_t* out);
FRAMEWELL_API int32_t GetWidth(const char16_t* VidName);
FRAMEWELL_API int32_t GetHeight(const char16_t* VidName);

// The times of the video's keyframes as the container's index lists them,
// read from the index without decoding: ascending, each once, in the
// milliseconds GetFrameByMSTime takes (rounded up, so that GetFrameByMSTime
// at a listed time gives that keyframe's picture). Returns how many there
// are and writes the first min(count, capacity) into `out` (which may be
// null when capacity is 0); 0 when the file gives no index to trust (MPEG
// program and transport streams, for one), -1 for a name no video has.
FRAMEWELL_API int64_t GetKeyFrameTimesMS(const char16_t* VidName, int64_t* out, int64_t capacity);

// The size of the upright picture as a player shows it, with square pixels:
// the frames' width scaled by the stream's sample aspect ratio (rounded to
// the nearest) before the display matrix turns it, so 720x576 at 16:15 is
// 768x576. The frames' size when the pixels are square or of unknown shape.
// 0 with both filled in, -1 for a name no video has (or a null pointer).
FRAMEWELL_API int32_t GetDisplaySize(const char16_t* VidName, int32_t* width, int32_t* height);

// For a program that is ending (a signal, a closing window): while `on` is
// nonzero, every call on every video ends soon with failure, one reading the
// file at its next read (within milliseconds), later ones at once;
// CreateVideoU and the captures fail (a capture's frame is zeroed), queries
// answer what the open found. 0 lets calls read again; a capture after a
// cut one finds its frame afresh. It stores a flag and nothing else, so it
// may be called from a signal handler, and takes no lock.
FRAMEWELL_API void CancelCalls(int32_t on);

// The packets of the video that are not keyframes, as the index the file
// holds lists them (MP4, QuickTime, AVI), read from the index without
// reading the file any further: a sign of where the picture changes much (a
// burst of motion makes big packets) that costs no decoding. Returns how
// many there are and writes the first min(count, capacity) into `times_ms`
// (each packet's decoding time in milliseconds of movie time, rounded down:
// a frame or two off the time shown where frames are reordered) and
// `bytes` (its compressed size), in the index's order; nothing is written
// when either is null. 0 when the file holds no such index (MPEG program
// and transport streams, Matroska), -1 for a name no video has.
FRAMEWELL_API int64_t GetPacketSizes(const char16_t* VidName, int64_t* times_ms, int64_t* bytes,
                                     int64_t capacity);

// The times, in the milliseconds GetFrameByMSTime takes, that the calls on
// the video will ask for from now on, in the order of the caller's schedule
// (an export's frames): decoding on to each, the video then also leaves
// undecoded the frames that no other frame refers to and that none of these
// times shows (a frame past the one asked for, decoded only to know where
// that one ends, is often one), where the codec allows it as it does on the
// way to a single time. Every call answers exactly as without the schedule,
// in whatever order the listed times come (a reader going backward in
// blocks asks for them out of order). A call at a time not listed (GetFrame
// included, unless its frame's time is one) ends the schedule: it and the
// calls after it are answered as without one, the first with a seek when
// frames it could show were passed over. A count of 0 ends it too, as does
// a list refused. 0 when taken, -1 for a name no video has, 0x80004005 for
// a negative count, a null list of some, or more than 16 777 216 times.
FRAMEWELL_API int32_t SetScheduleMS(const char16_t* VidName, const int64_t* times_ms,
                                    int64_t count);

}  // extern "C"

namespace framewell {

// The generic failure status.
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

// The exports' types, for a caller that binds them by name.
using StartUpFn = int32_t (*)();
using ShutDownFn = void (*)();
using CreateVideoUFn = int32_t (*)(const char16_t*, const char16_t*, int32_t);
using FreeVideoFn = void (*)(const char16_t*);
using VideoExistsFn = int32_t (*)(const char16_t*);
using CountFramesFn = int64_t (*)(const char16_t*);
using GetDurationMSFn = int64_t (*)(const char16_t*);
using GetFrameFn = int32_t (*)(const char16_t*, int64_t, uint8_t*);
using GetFrameByMSTimeFn = int32_t (*)(const char16_t*, int64_t, uint8_t*);
using GetWidthFn = int32_t (*)(const char16_t*);
using GetHeightFn = int32_t (*)(const char16_t*);
using GetKeyFrameTimesMSFn = int64_t (*)(const char16_t*, int64_t*, int64_t);
using GetDisplaySizeFn = int32_t (*)(const char16_t*, int32_t*, int32_t*);
using CancelCallsFn = void (*)(int32_t);
using GetPacketSizesFn = int64_t (*)(const char16_t*, int64_t*, int64_t*, int64_t);
using SetScheduleMSFn = int32_t (*)(const char16_t*, const int64_t*, int64_t);

}  // namespace framewell
