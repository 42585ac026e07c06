// Saving the frame on show: as a single-image GIF through the program's own
// colour reduction and writer, or as PNG or JPEG through QImage's encoders.
// Every failure to write is reported with its reason.
#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <string>

#include "app/Form1.h"
#include "engine/PutInPlace.h"
#include "engine/StillExport.h"

namespace {

// Shows the save dialog with the export's filter and extension; the chosen
// name, or nothing.
bool AskStillFileName(Form1& form, const char* filter, const char* ext) {
  if (!form.HasOpenMovie) return false;
  form.PrepareSaveDialog(filter, ext);
  return form.AskSaveFile(&form) == DialogResult::OK;
}

void WarnNotWritten(Form1& form, const QString& reason) {
  form.prompts().ShowMessage(&form, "Could not write \"" + form.SaveDlg.FileName + "\": " + reason,
                             "Flickerloom", MessageButtons::OK, MessageIcon::Warning);
}

void SaveStill(Form1& form, const char* format) {
  QImage copy = form.PictureImage().copy();
  // Encoded in memory, then written beside the name and put in place once
  // whole, as every export's file is.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(copy)) return WarnNotWritten(form, writer.errorString());
  std::string why;
  if (!flickerloom::WriteWholeFile(Form1::FileNameForWriting(form.SaveDlg.FileName),
                                   bytes.constData(), size_t(bytes.size()), &why))
    WarnNotWritten(form, QString::fromStdString(why));
}

}  // namespace

void Form1::ExportFrameMI_Click() {
  if (!AskStillFileName(*this, "GIF Files|*.gif", "gif")) return;
  // A copy flipped to bottom row first, like a raw frame; RGB32 rows are
  // w x 4 bytes apart with no gap. The still-GIF routine works on it in place.
  QImage work = PictureImage().convertToFormat(QImage::Format_RGB32).mirrored(false, true);
  if (work.isNull() || work.width() <= 0 || work.height() <= 0) {
    WarnNotWritten(*this, "there is no picture to save.");
    return;
  }
  flickerloom::ExportFailure failure;
  if (!flickerloom::WriteStillGIF(FileNameForWriting(SaveDlg.FileName).c_str(), work.bits(),
                                  work.width(), work.height(), &failure))
    WarnNotWritten(*this, QString::fromStdString(failure.text));
}

void Form1::ExportPNGMI_Click() {
  if (AskStillFileName(*this, "PNG Files|*.png", "png")) SaveStill(*this, "PNG");
}

void Form1::ExportJPEGMI_Click() {
  if (AskStillFileName(*this, "JPEG Files|*.jpg;*.jpeg", "jpg")) SaveStill(*this, "JPEG");
}
