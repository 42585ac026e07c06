/*
 * Builds a small dialog that reports a saved file and offers to show its folder. The text is made
 * once, in the constructor, so the size shown is the one the file had then. Both buttons end in
 * close(), which also deletes the dialog.
 */
#include "app/SavedNote.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Prompts.h"

QString SavedNote::SizeText(qint64 bytes) {
  const QString figure = QLocale(QLocale::English).toString(bytes);
  if (bytes < 1024) return figure + " bytes";
  // 1,536 gives "1.5 KB (1,536 bytes)"; 1,234,567 is 1205.6 KB, past 1024, and so gives "1.18 MB
  // (1,234,567 bytes)".
  const double kb = double(bytes) / 1024.0;
  const QString readable = kb < 1024.0 ? QString::number(kb, 'f', 1) + " KB"
                                       : QString::number(kb / 1024.0, 'f', 2) + " MB";
  return readable + " (" + figure + " bytes)";
}

SavedNote::SavedNote(const QString& file, Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_File(file), m_Prompts(prompts) {
  // The dialog must be created with new, and pointers to it dangle once it has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Saved");
  const QFileInfo info(file);
  TextLbl = new QLabel(this);
  // Keeps a file name that contains markup from being rendered as rich text.
  TextLbl->setTextFormat(Qt::PlainText);
  TextLbl->setText("Saved \"" + info.fileName() + "\", " + SizeText(info.size()) + ",\nin " +
                   QDir::toNativeSeparators(info.absolutePath()) + ".");
  TextLbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
  OpenFolderBtn = new QPushButton("Open Folder", this);
  CloseBtn = new QPushButton("Close", this);
  CloseBtn->setDefault(true);
  connect(OpenFolderBtn, &QPushButton::clicked, this, [this] {
    m_Prompts.OpenFolder(QFileInfo(m_File).absolutePath());
    close();
  });
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OpenFolderBtn);
  buttons->addWidget(CloseBtn);
  auto* all = new QVBoxLayout(this);
  all->addWidget(TextLbl);
  all->addLayout(buttons);
  all->setSizeConstraint(QLayout::SetFixedSize);
}
