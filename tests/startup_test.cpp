// What the window's start leaves out: making and showing it loads no image format plugin, as the
// pictures are compiled in decoded and the menu bar's overflow icon is read only when drawn. A
// program of its own, so that nothing else in the process has loaded a plugin before.

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QTest>

#include "Unit1.h"
#include "toolkit/application.h"

namespace {

// The image format plugins mapped into this process.
QStringList ImagePluginsLoaded() {
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly)) return {"/proc/self/maps cannot be read"};
  QStringList plugins;
  for (const QByteArray& line : maps.readAll().split('\n'))
    if (line.contains("/imageformats/")) plugins << QString::fromUtf8(line.mid(line.indexOf('/')));
  plugins.removeDuplicates();
  return plugins;
}

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void windowShownWithoutImagePlugins();
};

void StartupTest::windowShownWithoutImagePlugins() {
  TForm1 form;
  form.Show();
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "Form1") window = w;
  QVERIFY(window != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QTest::qWait(50);
  QVERIFY2(ImagePluginsLoaded().isEmpty(), qPrintable(ImagePluginsLoaded().join('\n')));

  // The check sees them once they are loaded: reading a picture of no named format asks each.
  QImageReader guessing(":/LOGO");
  QVERIFY(guessing.format().isEmpty());
  QVERIFY2(!ImagePluginsLoaded().isEmpty(), "no image plugin is installed to check against");
}

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  StartupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
