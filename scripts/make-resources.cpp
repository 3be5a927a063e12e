// Draws the window's logo and the application icon into resources/. Run through
// scripts/make-resources.sh; the pictures it writes are committed, so a build never needs it.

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

QImage Icon() {
  QImage image(128, 128, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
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
  const QImage icon = Icon();
  const bool ok = Save(Logo(), folder + "/logo.jpg", "JPG", 92) &&
                  Save(icon, folder + "/talvor-ktr.png", "PNG") &&
                  Save(icon, folder + "/talvor-ktr.ico", "ICO");
  return ok ? 0 : 1;
}
