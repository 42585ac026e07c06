#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

// The animated export's options: halve the frames or not, close the program
// when the export is finished or not. A new dialog is made for every export,
// so the defaults (100%, close when finished) come back each time.
class OptionsForm : public QDialog {
  Q_OBJECT

 public:
  explicit OptionsForm(QWidget* parent = nullptr);

  bool CloseWhenFinished() const;
  bool WantResize() const;

  QGroupBox* groupBox1 = nullptr;
  QRadioButton* Size50RBtn = nullptr;
  QRadioButton* Size100RBtn = nullptr;
  QGroupBox* groupBox2 = nullptr;
  QCheckBox* CloseWhenDoneCBox = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
};
