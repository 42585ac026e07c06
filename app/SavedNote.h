#pragma once

#include <QDialog>
#include <QString>

class Prompts;
class QLabel;
class QPushButton;

// Said once an export with choices has saved its file: the file's name, its
// folder and size, with a button that shows the folder in the desktop's file
// manager (through Prompts::OpenFolder). Not modal, and gone when closed.
class SavedNote : public QDialog {
  Q_OBJECT

 public:
  SavedNote(const QString& file, Prompts& prompts, QWidget* parent);

  // "1.2 MB (1,234,567 bytes)", or "512 bytes".
  static QString SizeText(qint64 bytes);

  QString File() const { return m_File; }

  QLabel* TextLbl = nullptr;
  QPushButton* OpenFolderBtn = nullptr;
  QPushButton* CloseBtn = nullptr;

 private:
  QString m_File;
  Prompts& m_Prompts;
};
