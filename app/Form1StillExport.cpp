// Saving the frame on show: as a single-image GIF through the program's own
// colour reduction and writer, or as PNG or JPEG through QImage's encoders.
// Every failure to write is reported with its reason.
#include <QImageWriter>

#include <vector>

#include "app/Form1.h"
#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "gif/ZarpGIFFile.h"

namespace {

// Shows the save dialog with the export's filter and extension; the chosen
// name, or nothing.
bool AskStillFileName(Form1& form, const char* filter, const char* ext) {
    if (!form.HasOpenMovie)
        return false;
    form.SaveDlg.Filter = filter;
    form.SaveDlg.DefaultExt = ext;
    return form.prompts().ShowSaveDialog(&form, form.SaveDlg) == DialogResult::OK;
}

void WarnNotWritten(Form1& form, const QString& reason) {
    form.prompts().ShowMessage(&form, "Could not write \"" + form.SaveDlg.FileName + "\": " + reason, "Flickerloom",
                               MessageButtons::OK, MessageIcon::Warning);
}

void SaveStill(Form1& form, const char* format) {
    QImage copy = form.PictureImage().copy();
    QImageWriter writer(form.SaveDlg.FileName, format);
    if (!writer.write(copy))
        WarnNotWritten(form, writer.errorString());
}

}  // namespace

void Form1::ExportFrameMI_Click() {
    if (!AskStillFileName(*this, "GIF Files|*.gif", "gif"))
        return;
    // At most 255 colours: index 255 keeps a zero entry.
    CQuantizer quantizer(255, 8);

    // A copy flipped to bottom row first, like a raw frame; RGB32 rows are
    // w x 4 bytes apart with no gap.
    QImage work = PictureImage().convertToFormat(QImage::Format_RGB32).mirrored(false, true);
    const int32_t w = work.width();
    const int32_t h = work.height();
    if (work.isNull() || w <= 0 || h <= 0) {
        WarnNotWritten(*this, "there is no picture to save.");
        return;
    }
    uint8_t* pixels = work.bits();
    const int32_t count = w * h;  // QImage keeps w x h x 4 within 32 bits

    quantizer.ProcessRawImg32(pixels, w, h);
    uint32_t palette[256] = {};
    uint32_t used = 0;
    CQuantizer::GetPaletteColors(quantizer.root, palette, &used);

    ZarpImgDither::BGRsToRGBs(pixels, count);
    ZarpImgDither::SetFullAlpha(pixels, count);
    std::vector<uint8_t> indices(static_cast<size_t>(count));
    ZarpImgDither::DoDither32(pixels, w, h, palette, indices.data());

    ZarpGIFFile gif;
    const std::string fileName = FileNameForWriting(SaveDlg.FileName);
    const bool written = gif.OpenForWriting(fileName.c_str(), w, h, palette, true, false, false) &&
                         gif.WriteImage(indices.data(), w, h, palette, 0, 0, false, nullptr);
    const QString firstFailure = written ? QString() : QString::fromLatin1(gif.ErrorText);
    // Closed whatever happened, so no file is left open.
    const bool closed = gif.CloseFile();
    if (!written)
        WarnNotWritten(*this, firstFailure);
    else if (!closed)
        WarnNotWritten(*this, QString::fromLatin1(gif.ErrorText));
}

void Form1::ExportPNGMI_Click() {
    if (AskStillFileName(*this, "PNG Files|*.png", "png"))
        SaveStill(*this, "PNG");
}

void Form1::ExportJPEGMI_Click() {
    if (AskStillFileName(*this, "JPEG Files|*.jpg;*.jpeg", "jpg"))
        SaveStill(*this, "JPEG");
}
