// Draws the window's logo and the application icon into resources/. Run through
// scripts/make-resources.sh; the pictures it writes are committed, so a build never needs it.
//
// The icon is drawn at every size it is shown at, rather than scaled down from one picture:
// talvor-ktr.ico holds 16, 24, 32, 48, 128 and 256 pixels (title bar, taskbar, Explorer),
// icons/hicolor/ the sizes a Linux desktop looks for, and talvor-ktr.svg the same drawing as
// vector graphics.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

// A chip seen from above: a dark body with pins on its two long sides.
void DrawChip(QPainter& p, const QRectF& body, int pinsPerSide, const QColor& pinColour) {
  const qreal pitch = body.width() / pinsPerSide;
  const qreal pinLength = body.height() * 0.18;
  p.setPen(Qt::NoPen);
  p.setBrush(pinColour);
  for (int i = 0; i < pinsPerSide; ++i) {
    const qreal x = body.left() + pitch * (i + 0.3);
    p.drawRect(QRectF(x, body.top() - pinLength, pitch * 0.4, pinLength));
    p.drawRect(QRectF(x, body.bottom(), pitch * 0.4, pinLength));
  }
  p.setBrush(QColor(0x26, 0x2b, 0x33));
  p.drawRoundedRect(body, body.height() * 0.08, body.height() * 0.08);
  p.setBrush(QColor(0x3a, 0x41, 0x4c));
  p.drawEllipse(QPointF(body.left() + body.height() * 0.16, body.top() + body.height() * 0.2),
                body.height() * 0.06, body.height() * 0.06);
}

QImage Logo() {
  // 61 rows, of which the window shows the top 57: the lowest strip is only background.
  QImage image(132, 61, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 61);
  sky.setColorAt(0, QColor(0x0b, 0x3d, 0x91));
  sky.setColorAt(1, QColor(0x1e, 0x88, 0xe5));
  p.fillRect(image.rect(), sky);

  DrawChip(p, QRectF(8, 14, 34, 26), 5, QColor(0xff, 0xc1, 0x07));

  QFont font("Liberation Sans");
  font.setBold(true);
  font.setPixelSize(27);
  p.setFont(font);
  p.setPen(QColor(0xff, 0xc1, 0x07));
  p.drawText(QRectF(48, 4, 82, 32), Qt::AlignLeft | Qt::AlignVCenter, "KTR");
  font.setPixelSize(12);
  font.setBold(false);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(48, 34, 82, 16), Qt::AlignLeft | Qt::AlignVCenter, "Talvor");
  p.setPen(QPen(QColor(0xff, 0xff, 0xff, 0x80), 1));
  p.drawLine(QPointF(6, 53.5), QPointF(126, 53.5));
  return image;
}

// The icon at size x size pixels; it is designed on a grid of 128.
QImage Icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(size / 128.0, size / 128.0);
  QLinearGradient back(0, 0, 0, 128);
  back.setColorAt(0, QColor(0x0b, 0x3d, 0x91));
  back.setColorAt(1, QColor(0x1e, 0x88, 0xe5));
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);

  DrawChip(p, QRectF(24, 22, 80, 50), 6, QColor(0xff, 0xc1, 0x07));

  QFont font("Liberation Sans");
  font.setBold(true);
  font.setPixelSize(34);
  p.setFont(font);
  p.setPen(QColor(0xff, 0xc1, 0x07));
  p.drawText(QRectF(4, 80, 120, 40), Qt::AlignCenter, "KTR");
  return image;
}

// The same drawing as Icon(), in SVG, for desktops that scale icons to any size.
const char* const kIconSvg = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <defs>
    <linearGradient id="back" x1="0" y1="0" x2="0" y2="128" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#0b3d91"/>
      <stop offset="1" stop-color="#1e88e5"/>
    </linearGradient>
  </defs>
  <rect x="4" y="4" width="120" height="120" rx="22" ry="22" fill="url(#back)"/>
  <g fill="#ffc107">%PINS%</g>
  <rect x="24" y="22" width="80" height="50" rx="4" ry="4" fill="#262b33"/>
  <circle cx="32" cy="32" r="3" fill="#3a414c"/>
  <text x="64" y="112" text-anchor="middle" font-family="Liberation Sans, Arial, sans-serif"
        font-weight="bold" font-size="34" fill="#ffc107">KTR</text>
</svg>
)svg";

QString IconSvg() {
  // The chip's pins as DrawChip places them: 6 a side, on a body 80 wide and 50 high.
  QString pins;
  const qreal pitch = 80.0 / 6;
  for (int i = 0; i < 6; ++i) {
    const qreal x = 24 + pitch * (i + 0.3);
    for (const qreal y : {22 - 50 * 0.18, 72.0})
      pins += QString(R"(<rect x="%1" y="%2" width="%3" height="%4"/>)")
                  .arg(x, 0, 'f', 2)
                  .arg(y, 0, 'f', 2)
                  .arg(pitch * 0.4, 0, 'f', 2)
                  .arg(50 * 0.18, 0, 'f', 2);
  }
  return QString(kIconSvg).replace("%PINS%", pins);
}

// An icon file of several images: PNG for 256 pixels, as Windows expects there, and 32-bit
// bitmaps with an empty mask for the others, which every Windows reads.
QByteArray IcoFile(const QList<QImage>& images) {
  QByteArray header;
  QByteArray data;
  const auto put16 = [](QByteArray& out, int value) {
    out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
  };
  const auto put32 = [&put16](QByteArray& out, qint64 value) {
    put16(out, int(value & 0xFFFF));
    put16(out, int((value >> 16) & 0xFFFF));
  };
  put16(header, 0);
  put16(header, 1);  // an icon
  put16(header, int(images.size()));
  const qint64 firstImage = 6 + 16 * images.size();
  for (const QImage& source : images) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    QByteArray bytes;
    if (size >= 256) {
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
    } else {
      put32(bytes, 40);  // BITMAPINFOHEADER
      put32(bytes, size);
      put32(bytes, 2 * size);  // the colours and the mask below them
      put16(bytes, 1);
      put16(bytes, 32);
      put32(bytes, 0);
      put32(bytes, 0);
      put32(bytes, 0);
      put32(bytes, 0);
      put32(bytes, 0);
      put32(bytes, 0);
      for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
          bytes.append(char(qBlue(row[x])))
              .append(char(qGreen(row[x])))
              .append(char(qRed(row[x])))
              .append(char(qAlpha(row[x])));
      }
      const int maskRow = ((size + 31) / 32) * 4;
      bytes.append(QByteArray(maskRow * size, '\0'));
    }
    header.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
    header.append(char(0)).append(char(0));
    put16(header, 1);
    put16(header, 32);
    put32(header, bytes.size());
    put32(header, firstImage + data.size());
    data += bytes;
  }
  return header + data;
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

bool Save(const QImage& image, const QString& path, const char* format, int quality = -1) {
  if (image.save(path, format, quality)) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RESOURCES_FOLDER\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  bool ok = Save(Logo(), folder + "/logo.jpg", "JPG", 92) &&
            Save(Icon(128), folder + "/talvor-ktr.png", "PNG") &&
            WriteBytes(folder + "/talvor-ktr.svg", IconSvg().toUtf8());
  QList<QImage> windowsImages;
  for (const int size : {16, 24, 32, 48, 128, 256}) windowsImages << Icon(size);
  ok = ok && WriteBytes(folder + "/talvor-ktr.ico", IcoFile(windowsImages));
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString dir = QString("%1/icons/hicolor/%2x%2/apps").arg(folder).arg(size);
    ok = ok && QDir().mkpath(dir) && Save(Icon(size), dir + "/talvor-ktr.png", "PNG");
  }
  return ok ? 0 : 1;
}
