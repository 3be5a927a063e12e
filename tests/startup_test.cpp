// What the window's start leaves out: making and showing it loads no image format plugin, as the
// pictures are compiled in decoded and the menu bar's overflow icon is read only when drawn, and
// it looks for no font until the window is on the screen. A program of its own, so that nothing
// else in the process has loaded a plugin or looked for a font before.

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <atomic>

#include "Unit1.h"
#include "toolkit/application.h"
#include "toolkit/modal_script.h"

namespace {

// Qt lists the installed fonts when it first looks for one; fontconfig's function, counted here.
std::atomic<int> fontListings{0};

}  // namespace

extern "C" FcFontSet* FcFontList(FcConfig* config, FcPattern* p, FcObjectSet* os) {
  using TFontList = FcFontSet* (*)(FcConfig*, FcPattern*, FcObjectSet*);
  static const auto fontconfigs = reinterpret_cast<TFontList>(dlsym(RTLD_NEXT, "FcFontList"));
  ++fontListings;
  return fontconfigs(config, p, os);
}

namespace {

QWidget* Form1Window() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == "Form1") return window;
  return nullptr;
}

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
  // First: it needs a process that has looked for no font yet.
  void windowMappedBeforeAnyFontIsLookedUp();
  void windowShownWithoutImagePlugins();
};

void StartupTest::windowMappedBeforeAnyFontIsLookedUp() {
  TForm1 form;
  form.Show();
  QWidget* window = Form1Window();
  QVERIFY(window != nullptr);
  // Made, placed at its final size and mapped without a font.
  QCOMPARE(fontListings.load(), 0);
  const QSize mapped = window->size();
  QVERIFY(QTest::qWaitForWindowExposed(window));

  // Its first picture has the report area and the menu's item, which need fonts: the count sees
  // them, and the window kept its size, whatever the fonts.
  const auto* menu = window->findChild<QMenuBar*>("MainMenu1");
  QVERIFY(menu != nullptr);
  QTRY_COMPARE(menu->actions().size(), 1);
  const auto* memo = window->findChild<QPlainTextEdit*>("memo1");
  QVERIFY(memo != nullptr && memo->isVisible());
  QVERIFY(!menu->actionGeometry(menu->actions().front()).isEmpty());
  QVERIFY(AwaitQueuedWork());
  QVERIFY(fontListings.load() > 0);
  QCOMPARE(window->size(), mapped);
  QCOMPARE(window->height(), menu->height() + 125);
}

void StartupTest::windowShownWithoutImagePlugins() {
  TForm1 form;
  form.Show();
  QWidget* window = Form1Window();
  QVERIFY(window != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  const auto* menu = window->findChild<QMenuBar*>("MainMenu1");
  QVERIFY(menu != nullptr);
  QTRY_COMPARE(menu->actions().size(), 1);
  // Painted whole, the menu bar included.
  window->repaint();
  QVERIFY(AwaitQueuedWork());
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
