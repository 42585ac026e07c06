// The animated GIF export: the command on the GUI thread and the body of its
// worker thread. The two steps themselves are the Qt-free export core, which
// the command-line tool runs as well.
#include <QString>
#include <cstring>
#include <string>

#include "app/Form1.h"
#include "app/OptionsForm.h"
#include "app/ProgressForm.h"
#include "engine/ExportCore.h"
#include "engine/ExportProgress.h"
#include "engine/FramewellBinding.h"

namespace {

// Why the last export failed; written by the worker, read by the command
// after the worker has ended. Empty when it did not fail (a cancel is no
// failure). One export runs at a time.
std::string g_ExportFailure;

}  // namespace

void Form1::ExportAnimMI_Click() {
  if (!HasOpenMovie) return;

  const int32_t w = video().GetWidth(kVideoName);
  const int32_t h = video().GetHeight(kVideoName);
  if (ReportVideoLibraryError()) return;
  g_Width = w;
  g_Height = h;

  const int64_t estimate = flickerloom::EstimateFrameBytes(g_Start, g_End, w, h);
  if (estimate > flickerloom::kLargeExportBytes) {
    const DialogResult answer = prompts().ShowMessage(
        this, QString::fromStdString(flickerloom::LargeExportQuestion(estimate)),
        flickerloom::kLargeExportCaption, MessageButtons::YesNo, MessageIcon::Warning);
    if (answer != DialogResult::Yes) return;
  }

  PrepareSaveDialog("GIF Files|*.gif", "gif");
  if (AskSaveFile(this) != DialogResult::OK) return;

  bool half = false;
  {
    OptionsForm options(this);
    if (prompts().ShowOptions(options) != DialogResult::OK) return;
    CloseWhenDone = options.CloseWhenFinished();
    half = options.WantResize();
  }

  g_Percent = 0.0f;
  g_Step = 1;
  g_Finished = false;
  g_WantKill = false;

  g_RWidth = half ? w / 2 : w;
  g_RHeight = half ? h / 2 : h;

  g_ExportFailure.clear();
  ExportThread = std::thread([this] { ThreadStart(); });
  // Where the window is brought back (its client area's top left).
  const QPoint where = geometry().topLeft();

  {
    ProgressForm progress(this);
    progress.SetVarPtrs(&g_Percent, &g_Step, &g_Finished, &g_WantKill);
    progress.SetLabel(QString("Step 1 of 2: Gathering and ") + (half ? "resizing" : "processing") +
                      " video frames...");
    hide();
    prompts().RunProgress(progress);
    progress.close();
  }

  // The dialog may have been closed with its close box while the export
  // goes on: wait for the worker, without handling window messages.
  ExportThread.join();

  if (!g_ExportFailure.empty()) {
    // Not finished, so the program stays open to show why and to try again.
    CloseWhenDone = false;
    ShowAgainAt(where);
    prompts().ShowMessage(this, QString::fromStdString(g_ExportFailure), "Flickerloom",
                          MessageButtons::OK, MessageIcon::Warning);
    return;
  }
  if (CloseWhenDone)
    close();
  else
    ShowAgainAt(where);
}

void Form1::ThreadStart() {
  flickerloom::AnimExportJob job;
  const int32_t w = g_Width;
  const int32_t h = g_Height;
  job.source = [this, w, h](int32_t ms, uint8_t* frame) {
    const std::unique_ptr<uint8_t[]> raw = GetRawFrame(ms);
    if (!raw) return false;
    std::memcpy(frame, raw.get(), size_t(w) * size_t(h) * 4);
    return true;
  };
  job.tell_schedule = [this](const std::vector<int64_t>& times_ms) {
    if (HasOpenMovie) m_Video.TellSchedule(kVideoName, times_ms);
  };
  job.start_ms = g_Start;
  job.end_ms = g_End;
  job.width = w;
  job.height = h;
  job.out_width = g_RWidth;
  job.out_height = g_RHeight;
  // The name exactly as the file system knows it, so that the chosen file is
  // the one written whatever letters its name has.
  job.file_name = FileNameForWriting(SaveDlg.FileName);
  job.threads = 0;  // one per processor; the bytes are the same
  // The movie is not needed once every frame is gathered; when the program
  // is to close afterwards, let it go now.
  job.source_done = [this] {
    if (CloseWhenDone) {
      HasOpenMovie = false;
      video().ShutDown();
    }
  };

  const flickerloom::ExportResult result = flickerloom::RunAnimExport(job);
  switch (result.status) {
    case flickerloom::ExportStatus::Done:
      break;
    case flickerloom::ExportStatus::Cancelled:
      CloseWhenDone = false;  // the main window comes back
      break;
    case flickerloom::ExportStatus::Failed:
      g_ExportFailure = result.error_text;
      break;
  }
}
