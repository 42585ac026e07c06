// Saving the frame on show: PNG and JPEG through QImage's encoders.
#include <QImageWriter>

#include "app/Form1.h"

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

void SaveStill(Form1& form, const char* format) {
    QImage copy = form.PictureImage().copy();
    QImageWriter writer(form.SaveDlg.FileName, format);
    if (!writer.write(copy))
        form.prompts().ShowMessage(&form, "Could not write \"" + form.SaveDlg.FileName + "\": " + writer.errorString(),
                                   "Flickerloom", MessageButtons::OK, MessageIcon::Warning);
}

}  // namespace

void Form1::ExportFrameMI_Click() {
    if (!AskStillFileName(*this, "GIF Files|*.gif", "gif"))
        return;
}

void Form1::ExportPNGMI_Click() {
    if (AskStillFileName(*this, "PNG Files|*.png", "png"))
        SaveStill(*this, "PNG");
}

void Form1::ExportJPEGMI_Click() {
    if (AskStillFileName(*this, "JPEG Files|*.jpg;*.jpeg", "jpg"))
        SaveStill(*this, "JPEG");
}
