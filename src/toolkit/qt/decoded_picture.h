#pragma once

// A picture stored as the pixels a decoder gave, so that the window shows it without loading an
// image format plugin or decoding anything at start. The build decodes the committed PNG and JPEG
// files into this form; the program copies the pixels into an image.
//
// Layout: width, height and the QImage format number, each as a little-endian 32-bit number, then
// the rows top to bottom, four bytes a pixel, without padding.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace toolkit_qt {

// The picture in the pixel format a pixmap keeps it in, laid out as above.
QByteArray EncodeDecodedPicture(const QImage& picture);

// The picture the bytes hold, or a null image when they are not a whole picture of that layout.
QImage DecodeDecodedPicture(const QByteArray& bytes);

// The picture compiled in under this name; throws std::runtime_error when there is none.
QImage DecodedPictureResource(const QString& name);

}  // namespace toolkit_qt
