#include "cli/StillImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include "engine/PutInPlace.h"

namespace flickerloom::cli {

bool WriteStillImage(const std::string& path, const uint8_t* frame, int w, int h, bool png,
                     std::string* error, int* err) {
  if (err) *err = 0;
  const std::string what = "could not write the " + std::string(png ? "PNG" : "JPEG") + " file: ";
  // The raw frame has the layout of a 32-bit RGB image; only its row order
  // differs. The wrapper reads the buffer in place, mirrored() copies it.
  QImage bottomUp(frame, w, h, w * 4, QImage::Format_RGB32);
  QImage picture = bottomUp.mirrored(false, true);
  // Encoded whole first: a frame is a few megabytes at most, and the file
  // then gets its bytes in one go, with the system's reason when it fails.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, png ? "PNG" : "JPEG");
  if (!writer.write(picture)) {
    *error = what + writer.errorString().toStdString();
    return false;
  }
  std::string why;
  if (!WriteWholeFile(path, bytes.constData(), size_t(bytes.size()), &why, err)) {
    *error = what + why;
    return false;
  }
  return true;
}

}  // namespace flickerloom::cli
