// Export > "Export animated GIF with choices...": the dialog over the open
// movie, and the movie's frames for the core calls it makes.
#include <algorithm>

#include "app/ChoicesForm.h"
#include "app/Form1.h"
#include "caption/CaptionPainter.h"
#include "engine/FramewellBinding.h"
#include "engine/FramewellReader.h"

// The callbacks hold the library's address, not the window's, so the binding must outlive the
// returned source. They ask for kVideoName by name and so read whichever movie is open under it
// when they run.
flickerloom::ChoicesSource Form1::MovieSource() {
  flickerloom::ChoicesSource source;
  source.width = video().GetWidth(kVideoName);
  source.height = video().GetHeight(kVideoName);
  // 0 stands for the frames' own size.
  int32_t displayWidth = 0, displayHeight = 0;
  // Both display fields are set as soon as one dimension differs: 720 x 576 frames shown at 1024 x
  // 576 give 1024 and 576.
  if (video().GetDisplaySize(kVideoName, &displayWidth, &displayHeight) == 0 &&
      (displayWidth != source.width || displayHeight != source.height)) {
    source.display_width = displayWidth;
    source.display_height = displayHeight;
  }
  source.keyframes_ms = video().KeyFrameTimes(kVideoName);
  source.end_ms = std::max<int64_t>(video().GetDurationMS(kVideoName), 0);  // below 0: unknown
  video().PacketSizes(kVideoName, &source.packet_ms, &source.packet_bytes);
  flickerloom::FramewellBinding* library = &video();
  source.frames = [library](int32_t ms, uint8_t* frame) {
    return library->GetFrameByMSTime(kVideoName, ms, frame) == 0;
  };
  source.tell_schedule = [library](const std::vector<int64_t>& times_ms) {
    library->TellSchedule(kVideoName, times_ms);
  };
  // A copy of its own, so a later change of MoviePath does not reach the reader.
  const std::u16string path(reinterpret_cast<const char16_t*>(MoviePath.utf16()),
                            size_t(MoviePath.size()));
  source.open_reader = [library, path, w = source.width, h = source.height] {
    return flickerloom::OpenFramewellReader(*library, kVideoName, path, w, h);
  };
  source.paint_caption = flickerloom::caption::PaintCaption;
  return source;
}

// The end is clamped first because it is the upper bound for the start. With a duration of 8000,
// marks 6000 and 9000 give 6000 to 8000; marks 9000 and 9500 both become 8000, an empty range, and
// give 0 to 5000.
std::pair<int32_t, int32_t> Form1::ChoicesRange() const {
  if (g_dur <= 0) return {g_Start, g_End};
  const int32_t end = std::clamp(g_End, 0, g_dur);
  const int32_t start = std::clamp(g_Start, 0, end);
  if (start < end) return {start, end};
  return {0, std::min(g_dur, 5000)};
}

void Form1::ExportChoicesMI_Click() {
  if (!HasOpenMovie) {
    prompts().ShowMessage(this, "Open a movie first.", "Flickerloom", MessageButtons::OK,
                          MessageIcon::Information);
    return;
  }
  ChoicesForm dialog(*this);
  if (ReportVideoLibraryError()) return;
  prompts().ShowChoices(dialog);
}
