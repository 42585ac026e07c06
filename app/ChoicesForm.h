#pragma once

#include <QDialog>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/ExportChoices.h"
#include "engine/LoopFinder.h"

class CropView;
class Form1;
class Timeline;
class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTimer;
class SerialWorker;

// "Export with Choices": the animated export with the choices of
// flickerloom-cli export (quality, frame rate, width, loop, range), a size
// predicted in the background as the choices change, a preview encoded with
// those choices and played in the dialog, and Save, which writes the GIF with
// them through the same core calls as the command line. Every question it
// asks goes through the owner's Prompts.
class ChoicesForm : public QDialog {
  Q_OBJECT

 public:
  // How long a stretch of the range the preview encodes at most.
  static constexpr int32_t kPreviewMS = 5000;
  // The frame delays offered (hundredths of a second): each plays exactly.
  static constexpr int kDelays[] = {2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 50, 100};
  static constexpr int kPresets[] = {100, 75, 50, 33, 25};
  // The pause after the last change before the preview is encoded again.
  static constexpr int kPreviewDelayMS = 600;

  // Over the owner's open movie, starting from its range marks.
  explicit ChoicesForm(Form1& owner);
  ~ChoicesForm() override;

  // The choices the controls give (range included); width 0 when it is the
  // movie's own.
  flickerloom::ExportChoices Choices() const;
  // Empty when the choices can be exported, else what is wrong (one line).
  QString Problem() const;
  // The height a width gives with the movie's aspect (0 when it cannot).
  int HeightForWidth(int width) const;

  void SetPreset(int percent);
  // What a save leaves for the next dialog (a new program included; in the
  // window's settings, Flickerloom/Flickerloom.conf): every
  // choice but the range and the crop, which are the movie's; the width as
  // a scale of the crop's, and the crop's aspect.
  struct Remembered {
    flickerloom::ExportChoices choices = [] {
      flickerloom::ExportChoices c;
      c.quality = flickerloom::kRecommendedQuality;  // the first time: fine, 90
      return c;
    }();
    int fineQuality = flickerloom::kRecommendedQuality;  // the spin box's, when classic
    double widthScale = 1.0;
    int aspect = 0;  // index of the aspect presets: 0 free
  };
  static Remembered RememberedChoices();
  static void RememberChoices(const flickerloom::ExportChoices& c, double widthScale, int aspect,
                              int fineQuality = flickerloom::kRecommendedQuality);
  static void ForgetChoices();
  // The controls set to `r` (the range and the position stay).
  void SetControls(const Remembered& r);
  // "Reset to defaults": the first choices.
  void ResetToDefaults();
  // The GIF's width over the crop's (1: its own).
  double WidthScale() const;

  // Sizes the dialog to its controls, at most the screen's free area, and
  // centres it over the main window (done when it is first shown).
  void FitToScreen();
  // Shows the movie's frame at `ms` in the picture (the timeline's position).
  void ShowFrameAt(int32_t ms);
  // The picture the crop is measured in: the display size with square pixels.
  QSize PictureSize() const;
  // The movie times the range plays as the GIF shows them, in order.
  std::vector<int32_t> PlayTimes() const;
  void PreviewBtn_Click();
  // Lists the best loops from the range's start (in the background).
  void FindLoopBtn_Click();
  // The loops listed (best first), as the finder gave them.
  const std::vector<flickerloom::LoopCandidate>& Loops() const { return m_Loops; }
  // True from a change of the choices until a preview of them is on show.
  bool PreviewStale() const { return m_PreviewStale; }
  QTimer* PreviewTimer() const { return m_PreviewTimer; }
  void SaveBtn_Click();

  // What the dialog shows; for the tests as for the user.
  int64_t EstimateBytes() const { return m_EstimateBytes; }  // -1: none yet
  bool EstimateExact() const { return m_EstimateExact; }
  bool EstimateRunning() const;
  QString PreviewFile() const { return m_PreviewFile; }  // empty: none yet
  int64_t PreviewBytes() const { return m_PreviewBytes; }
  QMovie* PreviewMovie() const { return m_Movie; }

  QRadioButton* ClassicRBtn = nullptr;
  QRadioButton* FineRBtn = nullptr;
  QSpinBox* QualitySpin = nullptr;
  QComboBox* RateCombo = nullptr;
  QSpinBox* WidthSpin = nullptr;
  QLabel* HeightLbl = nullptr;
  QPushButton* PresetBtns[5] = {};
  QRadioButton* LoopForeverRBtn = nullptr;
  QRadioButton* LoopTimesRBtn = nullptr;
  QSpinBox* LoopSpin = nullptr;
  QLineEdit* StartEdit = nullptr;
  QLineEdit* EndEdit = nullptr;
  QLabel* ProblemLbl = nullptr;
  QLabel* EstimateLbl = nullptr;
  QPushButton* PreviewBtn = nullptr;
  QLabel* PreviewLbl = nullptr;
  QLabel* PreviewInfoLbl = nullptr;
  QPushButton* SaveBtn = nullptr;
  QPushButton* CloseBtn = nullptr;
  QPushButton* ResetBtn = nullptr;  // the controls back to their first choices

  // The picture at the position with the crop on it, and the timeline.
  CropView* Picture = nullptr;
  Timeline* TimelineBar = nullptr;
  QLabel* PositionLbl = nullptr;  // the position as h:mm:ss.mmm and frame number
  QLabel* MarksLbl = nullptr;     // the marks alike
  QPushButton* PlayBtn = nullptr;
  QPushButton* StartHereBtn = nullptr;
  QPushButton* EndHereBtn = nullptr;
  // The crop: an aspect and its rectangle in display pixels.
  QComboBox* AspectCombo = nullptr;
  QSpinBox* CropWSpin = nullptr;
  QSpinBox* CropHSpin = nullptr;
  QSpinBox* CropXSpin = nullptr;
  QSpinBox* CropYSpin = nullptr;
  QPushButton* WholePictureBtn = nullptr;
  QScrollArea* Scroll = nullptr;
  // Edits of the picture and of time, and the size limit.
  QLineEdit* CaptionEdit = nullptr;
  QComboBox* CaptionAtCombo = nullptr;
  QSpinBox* CaptionSizeSpin = nullptr;  // its lowest value reads "Auto"
  QDoubleSpinBox* SpeedSpin = nullptr;
  QComboBox* DirectionCombo = nullptr;
  QLineEdit* SizeLimitEdit = nullptr;
  // The loop finder's best ranges for the start.
  QPushButton* FindLoopBtn = nullptr;
  QLabel* LoopInfoLbl = nullptr;
  QListWidget* LoopList = nullptr;
  QLabel* PreviewStaleLbl = nullptr;  // around every control but the buttons

 protected:
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool event(QEvent* e) override;

 signals:
  // A size prediction is on show (or its failure).
  void EstimateShown();
  // A preview is playing (or its failure is on show).
  void PreviewShown();
  // The loop finder's ranges are listed (or why there are none).
  void LoopsShown();

 private:
  // A choice changed: the prediction starts again and the preview is out of date.
  void ChoicesChanged();
  // The controls' state and the prediction, for the choices as they are.
  void Refresh();
  void ShowLoops(const flickerloom::LoopResult& result);
  void LoopChosen(int row);
  void PositionShown(int32_t ms);
  void MarksDragged(int32_t start, int32_t end);
  void RangeTyped();
  void CropDragged(QRect crop);
  void CropTyped();
  void ShowCrop(QRect crop);
  void SetTabOrder();
  void RefitToFrame();
  void StartEstimate();
  void ShowEstimate(int generation, const flickerloom::SizeEstimate& estimate);
  void ShowPreview(int generation, const flickerloom::ExportResult& result, const QString& file,
                   int32_t from, int32_t to);

  Form1& m_Owner;
  flickerloom::ChoicesSource m_Source;
  // The picture's frames: a reader of its own when the library gives one,
  // else the dialog's source, whose calls are then taken in turn with the
  // worker's (m_FrameLock).
  std::shared_ptr<std::mutex> m_FrameLock = std::make_shared<std::mutex>();
  flickerloom::FrameSource m_PictureFrames;
  bool m_Syncing = false;
  bool m_Placed = false;    // sized and centred at the first show
  bool m_Refitted = false;  // again, once the window manager's frame was known
  QSize m_FrameUsed;        // the frame FitToScreen last allowed for
  QHBoxLayout* m_Buttons = nullptr;
  QSize m_CropBase;  // the crop's size the width was last measured against  // the controls are
                     // being set from each other
  QTimer* m_EstimateTimer = nullptr;
  int m_EstimateGeneration = 0;  // of the choices last handed to the worker
  int m_EstimateShownGeneration = -1;
  int64_t m_EstimateBytes = -1;
  bool m_EstimateExact = false;
  int m_PreviewGeneration = 0;
  QString m_PreviewFile;
  int64_t m_PreviewBytes = -1;
  QMovie* m_Movie = nullptr;
  QTimer* m_PreviewTimer = nullptr;
  bool m_PreviewStale = false;
  std::vector<flickerloom::LoopCandidate> m_Loops;
  QTemporaryDir m_Scratch;  // the previews, gone with the dialog
  // Last: stopped and joined first, while everything its jobs use still exists.
  std::unique_ptr<SerialWorker> m_Worker;
};
