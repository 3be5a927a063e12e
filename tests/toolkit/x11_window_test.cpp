// The window and its boxes on a real X server under a window manager (openbox, started by
// with-openbox.sh): what the title bars read, how wide the boxes are for their captions, where the
// frame is placed, and which file dialogs a desktop's platform theme gets. Read back with xprop and
// xwininfo, as the window manager sees them.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "Unit1.h"
#include "form1_driver.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/modal_script.h"

#if defined(__SANITIZE_ADDRESS__)
// The GTK platform theme's D-Bus and GLib keep allocations for the life of the process, which
// LeakSanitizer reports at exit; they are the desktop's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libgobject-2.0.so\n";
}
#endif

namespace {

// The application title of this test program, by the rule for executable names.
const QString kTitle = "x11_window_test";

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString WindowId(const QWidget& window) { return "0x" + QString::number(window.winId(), 16); }

// xprop's line for one property, e.g. `WM_NAME(STRING) = "x"`.
QString Property(const QWidget& window, const char* name) {
  return Run("xprop", {"-id", WindowId(window), name}).trimmed();
}

// The frame the window manager put around the window: left, top, right, bottom; null until it
// has framed the window.
QMargins FrameExtents(const QWidget& window) {
  const QRegularExpressionMatch match = QRegularExpression(R"(= (\d+), (\d+), (\d+), (\d+))")
                                            .match(Property(window, "_NET_FRAME_EXTENTS"));
  if (!match.hasMatch()) return {};
  return {match.captured(1).toInt(), match.captured(3).toInt(), match.captured(2).toInt(),
          match.captured(4).toInt()};
}

// The client area on the screen, as the X server has it.
QRect ClientOnScreen(const QWidget& window) {
  const QString info = Run("xwininfo", {"-id", WindowId(window)});
  const auto number = [&info](const char* label) {
    return QRegularExpression(QString(label) + R"(:\s+(-?\d+))").match(info).captured(1).toInt();
  };
  return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
          number("Height")};
}

bool Framed(const QWidget& window) {
  return QTest::qWaitFor([&] { return !FrameExtents(window).isNull(); }, 5000);
}

void Screenshot(const QString& name) {
  QProcess::execute("import", {"-window", "root", KTR_SCREENSHOT_DIR "/" + name});
}

}  // namespace

class X11WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void boxTitleBar_data();
  void boxTitleBar();
  void mainWindowFrameIsCentred();
  void mainWindowAsksForNoMaximise();
  void desktopThemeStillGetsOurDialogs();
};

void X11WindowTest::boxTitleBar_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("caption");
  QTest::newRow("completion") << "Прошивка Siemens Sim2k 24x распакована."
                              << "";
  QTest::newRow("file not found") << "File not found." << kTitle;
  QTest::newRow("disk full") << "Disk full." << kTitle;
  QTest::newRow("wrong size") << "Прошивка имеет неверный размер"
                              << "Ошибка";
  QTest::newRow("one letter") << "x"
                              << "Talvor-KTR";
}

// The title bar reads the caption, nothing when it is empty, and is wide enough to show it whole:
// openbox puts the window's icon and three buttons beside it, each about as wide as the bar is
// high, and cuts a longer caption short.
void X11WindowTest::boxTitleBar() {
  QFETCH(QString, text);
  QFETCH(QString, caption);
  QString netName;
  QString name;
  QMargins frame;
  int width = 0;
  ModalScript script({[&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr || !Framed(*box) || !QTest::qWaitForWindowExposed(box)) return;
    // Read once the X server has the box at the size Qt gave it.
    (void)QTest::qWaitFor([&] { return ClientOnScreen(*box).width() == box->width(); }, 5000);
    netName = Property(*box, "_NET_WM_NAME");
    name = Property(*box, "WM_NAME");
    frame = FrameExtents(*box);
    width = ClientOnScreen(*box).width();
    if (QTest::currentDataTag() == QString("disk full")) Screenshot("box-disk-full-openbox.png");
    box->button(QMessageBox::Ok)->click();
  }});
  script.Run([&] {
    ShowMessageBox(nullptr, text.toStdString(), caption.toStdString(),
                   TMessageBoxIcon::Information);
  });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  // xprop shows an empty name as nothing after the equals sign.
  if (caption.isEmpty()) {
    QCOMPARE(netName, QString("_NET_WM_NAME(UTF8_STRING) ="));
    QCOMPARE(name, QString("WM_NAME(STRING) ="));
  } else {
    QCOMPARE(netName, "_NET_WM_NAME(UTF8_STRING) = \"" + caption + "\"");
  }

  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const int captionWidth = QFontMetrics(titleFont).horizontalAdvance(caption);
  const int needed = frame.left() + captionWidth + 4 * frame.top() + frame.right();
  qInfo() << "box" << width << "wide in a frame" << frame << "; caption" << captionWidth;
  QVERIFY2(frame.left() + width + frame.right() >= needed,
           qPrintable(QString("frame %1 wide, the title bar needs %2")
                          .arg(frame.left() + width + frame.right())
                          .arg(needed)));
}

void X11WindowTest::mainWindowFrameIsCentred() {
  TForm1 form;
  form.Show();
  QMainWindow* window = Form1Window();
  if (window == nullptr) QFAIL("no window Form1");
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QVERIFY(Framed(*window));
  // The window moves once the window manager has said how large its frame is; on a busy machine
  // that can take a while, so the position is read until it settles in the middle.
  const QRect screen = QApplication::primaryScreen()->geometry();
  QMargins extents;
  QRect frame;
  QPoint offCentre;
  const auto centred = [&] {
    extents = FrameExtents(*window);
    frame = ClientOnScreen(*window).marginsAdded(extents);
    // Twice the centres, so that a frame of odd size can be exactly in the middle.
    offCentre = (frame.topLeft() + frame.bottomRight() + QPoint(1, 1)) -
                (screen.topLeft() + screen.bottomRight() + QPoint(1, 1));
    return qAbs(offCentre.x()) <= 2 && qAbs(offCentre.y()) <= 2;
  };
  (void)QTest::qWaitFor(centred, 5000);
  qInfo() << "frame" << frame << "extents" << extents << "screen" << screen;
  QVERIFY2(centred(), qPrintable(QString("frame %1,%2 %3x%4 is off centre by %5,%6 half pixels")
                                     .arg(frame.x())
                                     .arg(frame.y())
                                     .arg(frame.width())
                                     .arg(frame.height())
                                     .arg(offCentre.x())
                                     .arg(offCentre.y())));
  Screenshot("talvor-ktr-openbox.png");
}

// The window asks the window manager for no maximise button and no maximise action, through the
// Motif hints every X11 window manager reads, and the window manager (openbox) allows none. Openbox
// still draws a maximise button on every window, inert, as its title layout has one.
void X11WindowTest::mainWindowAsksForNoMaximise() {
  TForm1 form;
  form.Show();
  QMainWindow* window = Form1Window();
  if (window == nullptr) QFAIL("no window Form1");
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QVERIFY(Framed(*window));
  // flags, functions, decorations, input mode, status
  const QStringList motif = Property(*window, "_MOTIF_WM_HINTS").section('=', 1).split(',');
  QCOMPARE(motif.size(), 5);
  const unsigned flags = motif[0].trimmed().toUInt(nullptr, 0);
  const unsigned functions = motif[1].trimmed().toUInt(nullptr, 0);
  const unsigned decorations = motif[2].trimmed().toUInt(nullptr, 0);
  constexpr unsigned FunctionsGiven = 1, DecorationsGiven = 2, All = 1;
  constexpr unsigned MaximiseFunction = 0x10, MaximiseDecoration = 0x40;
  QVERIFY(flags & FunctionsGiven);
  QVERIFY(flags & DecorationsGiven);
  QVERIFY(!(functions & All) && !(functions & MaximiseFunction));
  QVERIFY(!(decorations & All) && !(decorations & MaximiseDecoration));
  QString actions;
  QVERIFY(QTest::qWaitFor(
      [&] { return (actions = Property(*window, "_NET_WM_ALLOWED_ACTIONS")).contains("CLOSE"); },
      5000));
  QVERIFY2(!actions.contains("MAXIMIZE") && !actions.contains("RESIZE"), qPrintable(actions));
  QVERIFY2(actions.contains("_NET_WM_ACTION_MINIMIZE"), qPrintable(actions));
}

// Under a GTK desktop's platform theme Qt would hand its file dialogs to GTK, whose open dialog
// refuses a name that does not exist. The program's dialogs are Qt's own: a typed missing name is
// taken by Open, and Save replaces a file without a question.
void X11WindowTest::desktopThemeStillGetsOurDialogs() {
  if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") != "gtk3" ||
      !QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         "/platformthemes/libqgtk3.so"))
    QSKIP("the GTK platform theme is not in use (package qt6-gtk-platformtheme)");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString existing = dir.filePath("image.bin");
  {
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  TForm form("Form9");
  form.Show();
  TOpenDialog open(form, "OpenDialog9");
  open.SetFilter("Файлы прошивок|*.bin|все файлы|*.*");
  TSaveDialog save(form, "SaveDialog9");
  save.SetFilter("файлы прошивок|*bin");
  save.SetDefaultExt("bin");

  struct Case {
    TFileDialog* dialog;
    QString typed;
  };
  for (const Case& c : {Case{&open, dir.filePath("missing.bin")}, Case{&save, existing}}) {
    DialogSeen seen;
    ModalScript script({FileDialog(c.typed, &seen)});
    bool accepted = false;
    script.Run([&] { accepted = c.dialog->Execute(); });
    QVERIFY2(script.Finished(), qPrintable(script.Report()));
    QVERIFY(accepted);
    QCOMPARE(QString::fromStdString(c.dialog->FileName()), c.typed);
  }
}

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  X11WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "x11_window_test.moc"
