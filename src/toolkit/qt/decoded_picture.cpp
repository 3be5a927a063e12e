#include "decoded_picture.h"

#include <QFile>
#include <QtEndian>
#include <array>
#include <cstring>
#include <stdexcept>

namespace toolkit_qt {

namespace {

constexpr qsizetype kHeaderSize = 12;  // three 32-bit numbers
constexpr qsizetype kBytesPerPixel = 4;
// Larger than any picture of ours, small enough that width * height * 4 cannot overflow.
constexpr quint32 kMaxSide = 4096;

// A pixmap keeps a picture with transparency premultiplied and an opaque one as RGB32: stored so,
// the pixels need no conversion at start and are bit for bit those the decoder's would become.
QImage::Format StoredFormat(const QImage& picture) {
  return picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

}  // namespace

QByteArray EncodeDecodedPicture(const QImage& picture) {
  const QImage stored = picture.convertToFormat(StoredFormat(picture));
  const qsizetype rowBytes = qsizetype{stored.width()} * kBytesPerPixel;
  QByteArray bytes(kHeaderSize + rowBytes * stored.height(), Qt::Uninitialized);
  const std::array<quint32, 3> header{static_cast<quint32>(stored.width()),
                                      static_cast<quint32>(stored.height()),
                                      static_cast<quint32>(stored.format())};
  for (std::size_t i = 0; i < header.size(); ++i) qToLittleEndian(header[i], bytes.data() + i * 4);
  for (int y = 0; y < stored.height(); ++y)
    std::memcpy(bytes.data() + kHeaderSize + y * rowBytes, stored.constScanLine(y),
                static_cast<std::size_t>(rowBytes));
  return bytes;
}

QImage DecodeDecodedPicture(const QByteArray& bytes) {
  if (bytes.size() < kHeaderSize) return {};
  const auto width = qFromLittleEndian<quint32>(bytes.constData());
  const auto height = qFromLittleEndian<quint32>(bytes.constData() + 4);
  const auto format = qFromLittleEndian<quint32>(bytes.constData() + 8);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};
  if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) return {};
  const qsizetype rowBytes = qsizetype{width} * kBytesPerPixel;
  if (bytes.size() != kHeaderSize + rowBytes * height) return {};
  QImage picture(static_cast<int>(width), static_cast<int>(height),
                 static_cast<QImage::Format>(format));
  if (picture.isNull()) return {};
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(picture.scanLine(y), bytes.constData() + kHeaderSize + y * rowBytes,
                static_cast<std::size_t>(rowBytes));
  return picture;
}

QImage DecodedPictureResource(const QString& name) {
  QFile file(":/" + name);
  QImage picture = file.open(QIODevice::ReadOnly) ? DecodeDecodedPicture(file.readAll()) : QImage();
  if (picture.isNull()) throw std::runtime_error("cannot load the picture " + name.toStdString());
  return picture;
}

}  // namespace toolkit_qt
