#include "cli/StillImage.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>

namespace flickerloom::cli {

bool WriteStillImage(const std::string& path, const uint8_t* frame, int w, int h, bool png,
                     std::string* error) {
  // The raw frame has the layout of a 32-bit RGB image; only its row order
  // differs. The wrapper reads the buffer in place, mirrored() copies it.
  QImage bottomUp(frame, w, h, w * 4, QImage::Format_RGB32);
  QImage picture = bottomUp.mirrored(false, true);
  QImageWriter writer(QFile::decodeName(QByteArray::fromStdString(path)), png ? "PNG" : "JPEG");
  if (!writer.write(picture)) {
    *error = "could not write the " + std::string(png ? "PNG" : "JPEG") +
             " file: " + writer.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace flickerloom::cli
