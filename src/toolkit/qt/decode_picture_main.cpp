// Run by the build: decodes a committed PNG or JPEG picture into the stored pixel form that the
// window loads at start (see decoded_picture.h). Usage: ktr_decode_picture INPUT FORMAT OUTPUT

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <cstdio>

#include "decoded_picture.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 4) {
    std::fprintf(stderr, "usage: ktr_decode_picture INPUT FORMAT OUTPUT\n");
    return 2;
  }
  // The format is named, as the program named it when it decoded the picture itself.
  QImageReader reader(arguments[1], arguments[2].toLatin1());
  reader.setAutoDetectImageFormat(false);
  const QImage picture = reader.read();
  if (picture.isNull()) {
    std::fprintf(stderr, "ktr_decode_picture: %s: %s\n", qPrintable(arguments[1]),
                 qPrintable(reader.errorString()));
    return 1;
  }
  QSaveFile output(arguments[3]);
  if (!output.open(QIODevice::WriteOnly) ||
      output.write(toolkit_qt::EncodeDecodedPicture(picture)) < 0 || !output.commit()) {
    std::fprintf(stderr, "ktr_decode_picture: %s: %s\n", qPrintable(arguments[3]),
                 qPrintable(output.errorString()));
    return 1;
  }
  return 0;
}
