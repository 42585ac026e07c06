#include "caption/CaptionPainter.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGlyphRun>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>
#include <algorithm>
#include <cmath>

namespace flickerloom::caption {
namespace {

// Any size loads the font list and the font's file.
constexpr int kWarmPixels = 24;

QFont CaptionFont(int pixels) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(pixels);
  // Outlines as the font draws them, the same on every platform.
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::NoSubpixelAntialias));
  return font;
}

// The glyphs of the text laid out in lines of `line_width`, each centred,
// as one path; *height is the lines' height.
QPainterPath TextPath(const QString& text, const QFont& font, qreal line_width, qreal* height) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setAlignment(Qt::AlignHCenter);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(line_width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  *height = y;
  QPainterPath path;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> at = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i)
      path.addPath(raw.pathForGlyph(glyphs[i]).translated(at[i]));
  }
  return path;
}

// A band-sized image with `path` painted white on clear, antialiased: its
// alpha is the coverage.
QImage Coverage(const QPainterPath& path, int width, int rows, qreal outline) {
  QImage image(width, rows, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (outline > 0)
    painter.strokePath(path,
                       QPen(Qt::white, 2 * outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.fillPath(path, Qt::white);
  painter.end();
  return image;
}

}  // namespace

bool PaintCaption(int32_t width, int32_t height, const ExportChoices& choices, CaptionImage* out,
                  std::string* why) {
  if (!qGuiApp) {
    *why = "text rendering needs a QGuiApplication";
    return false;
  }
  if (width < 1 || height < 1) {
    *why = "the GIF has no size";
    return false;
  }
  const int pixels = CaptionPixelSize(choices, height);
  const int outline = std::max(1, (pixels + 7) / 14);
  const int margin = std::max(2, width / 40) + outline;  // left and right
  QString text = QString::fromUtf8(choices.caption.data(), qsizetype(choices.caption.size()));
  // Line breaks the user typed start new lines.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);

  qreal text_height = 0;
  QPainterPath path =
      TextPath(text, CaptionFont(pixels), qreal(std::max(1, width - 2 * margin)), &text_height);
  const int pad = outline + 1;  // room for the outline above and below
  const int rows = std::clamp(int(std::ceil(text_height)) + 2 * pad, 1, int(height));
  const int gap = std::min(std::max(1, height / 40), (int(height) - rows) / 2);
  out->width = width;
  out->rows = rows;
  out->top = choices.caption_at == CaptionPlace::Top ? gap : int(height) - rows - gap;
  path.translate(margin, pad);

  const QImage all = Coverage(path, width, rows, outline);
  const QImage fill = Coverage(path, width, rows, 0);
  out->bgra.assign(size_t(width) * size_t(rows) * 4, 0);
  for (int y = 0; y < rows; ++y) {
    const QRgb* a = reinterpret_cast<const QRgb*>(all.constScanLine(y));
    const QRgb* f = reinterpret_cast<const QRgb*>(fill.constScanLine(y));
    uint8_t* p = &out->bgra[size_t(y) * size_t(width) * 4];
    for (int x = 0; x < width; ++x, p += 4) {
      if (qAlpha(a[x]) < 128) continue;
      const int level = (qAlpha(f[x]) * (kCaptionGreys - 1) + 127) / 255;
      const uint8_t grey = uint8_t(level * 255 / (kCaptionGreys - 1));
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
  }
  return true;
}

namespace {

QtMessageHandler g_QtMessages = nullptr;

// A tool's own stderr is its messages: Qt's note that it made a runtime
// folder of its own (no XDG_RUNTIME_DIR, as under cron or ssh) is not one.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
  if (g_QtMessages) g_QtMessages(type, context, text);
}

}  // namespace

TextRendering::TextRendering() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!g_QtMessages) g_QtMessages = qInstallMessageHandler(QuietQtMessages);
  // The application keeps references to them.
  static int argc = 1;
  static char name[] = "flickerloom-cli";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QGuiApplication>(argc, argv);
  // Qt's font database is shared by the threads under its own lock.
  fonts_ = std::thread([] { QFontMetricsF(CaptionFont(kWarmPixels)).height(); });
}

TextRendering::~TextRendering() {
  if (fonts_.joinable()) fonts_.join();
}

}  // namespace flickerloom::caption
