#include "app/OptionsForm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace {

// The design width is the least; a larger window font widens a control to
// its text instead of cutting the text off.
void FitToText(QWidget* w) { w->resize(std::max(w->width(), w->sizeHint().width()), w->height()); }

}  // namespace

OptionsForm::OptionsForm(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setWindowTitle("Animated GIF Export Options");
  setFixedSize(248, 154);

  groupBox1 = new QGroupBox("Resize", this);
  groupBox1->setGeometry(12, 12, 224, 50);
  Size50RBtn = new QRadioButton("50%", groupBox1);
  Size50RBtn->setGeometry(20, 19, 45, 17);
  Size100RBtn = new QRadioButton("100% (no resize)", groupBox1);
  Size100RBtn->setGeometry(94, 19, 102, 17);
  Size100RBtn->setChecked(true);
  FitToText(Size50RBtn);
  FitToText(Size100RBtn);

  groupBox2 = new QGroupBox("Application", this);
  groupBox2->setGeometry(12, 68, 224, 48);
  CloseWhenDoneCBox = new QCheckBox("Close when export is finished", groupBox2);
  CloseWhenDoneCBox->setGeometry(20, 19, 162, 17);
  CloseWhenDoneCBox->setChecked(true);
  FitToText(CloseWhenDoneCBox);

  OKBtn = new QPushButton("OK", this);
  OKBtn->setGeometry(80, 122, 75, 23);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setGeometry(161, 122, 75, 23);
  CancelBtn->setAutoDefault(false);

  // Tab order: the two radio buttons first, as they are laid out.
  setTabOrder(Size50RBtn, Size100RBtn);
  setTabOrder(Size100RBtn, CloseWhenDoneCBox);
  setTabOrder(CloseWhenDoneCBox, OKBtn);
  setTabOrder(OKBtn, CancelBtn);

  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  // Escape also rejects, CancelBtn being the cancel button.
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

bool OptionsForm::CloseWhenFinished() const { return CloseWhenDoneCBox->isChecked(); }

bool OptionsForm::WantResize() const { return Size50RBtn->isChecked(); }
