// The fault suite's window rows: a real failure during Open or Unpack shows the error box with
// the failure's text, loses nothing, and the window goes on working: Open and Unpack succeed next.

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Unit1.h"
#include "expected_images.h"
#include "fault_conditions.h"
#include "firmware/test_files.h"
#include "form1_driver.h"
#include "toolkit/application.h"
#include "toolkit/modal_script.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

// The application title of this test program, by the rule for executable names.
const QString kTitle = "faults_window_test";

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A readable kind 5 dump to open, a kind 3 dump held before a failing Open, and a folder for the
// image that follows the failure; the row adds its own trouble.
struct TScene {
  TScene() {
    fs::permissions(scratch.Path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    MakeFolder(scratch / "in",
               fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    MakeFolder(scratch / "out");
    MakeFolder(scratch / "retry");
    good = scratch / "in" / "dump.bin";
    goodBytes = RandomBytes(Kind5InputSize, 5);
    WriteAll(good, goodBytes);
    held = scratch / "in" / "held.bin";
    WriteAll(held, RandomBytes(Kind3InputSize, 3));
    failing = scratch / "out" / "image.bin";
  }

  void PlaceEarlier(const fs::path& path) {
    earlier = RandomBytes(4096, 7);
    WriteAll(path, *earlier);
    failing = path;
  }

  TScratchFolder scratch;
  std::unique_ptr<TTmpfsMount> mount;
  fs::path good, held;
  Bytes goodBytes;
  fs::path failing;  // the file the failing command is given
  std::optional<Bytes> earlier;
};

struct TWindowRow {
  const char* name;
  bool failsAtOpen;  // otherwise at Unpack
  bool asNobody;
  const char* box;
  std::function<void(TScene&)> setup;
};

const std::vector<TWindowRow>& Rows() {
  const auto tmpfsWithEarlier = [](const std::string& options) {
    return [options](TScene& s) {
      MakeFolder(s.scratch / "small");
      s.mount = std::make_unique<TTmpfsMount>(s.scratch / "small", options);
      s.PlaceEarlier(s.scratch / "small" / "image.bin");
    };
  };
  static const std::vector<TWindowRow> rows = {
      {"no room for the image", false, false, "Disk full.",
       tmpfsWithEarlier("size=256k,mode=0777")},
      {"no room for another file name", false, false, "Disk full.",
       tmpfsWithEarlier("size=4m,nr_inodes=2,mode=0777")},
      {"read-only file system", false, false, "File access denied.",
       [=](TScene& s) {
         tmpfsWithEarlier("size=4m,mode=0777")(s);
         s.mount->RemountReadOnly();
       }},
      {"folder the user may not write", false, true, "File access denied.",
       [](TScene& s) {
         MakeFolder(s.scratch / "locked",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         s.failing = s.scratch / "locked" / "image.bin";
       }},
      {"read-only target", false, true, "File access denied.",
       [](TScene& s) {
         s.PlaceEarlier(s.failing);
         fs::permissions(s.failing, fs::perms::owner_read | fs::perms::others_read);
       }},
      {"input the user may not read", true, true, "File access denied.",
       [](TScene& s) {
         s.failing = s.scratch / "in" / "private.bin";
         WriteAll(s.failing, RandomBytes(Kind5InputSize, 9));
         fs::permissions(s.failing, fs::perms::owner_read | fs::perms::owner_write);
       }},
  };
  return rows;
}

}  // namespace

class TWindowFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void failureShowsTheErrorBoxAndTheWindowGoesOn_data();
  void failureShowsTheErrorBoxAndTheWindowGoesOn();
};

void TWindowFaultsTest::failureShowsTheErrorBoxAndTheWindowGoesOn_data() {
  QTest::addColumn<int>("row");
  for (std::size_t i = 0; i < Rows().size(); ++i)
    QTest::newRow(Rows()[i].name) << static_cast<int>(i);
}

void TWindowFaultsTest::failureShowsTheErrorBoxAndTheWindowGoesOn() {
  QFETCH(int, row);
  const TWindowRow& r = Rows()[static_cast<std::size_t>(row)];
  TScene scene;
  try {
    if (r.asNobody) RequireRoot();
    r.setup(scene);
  } catch (const ENotPossibleHere& e) {
    QSKIP(e.what());
  }
  std::optional<TActingAsNobody> nobody;
  if (r.asNobody) nobody.emplace();

  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1Window()));

  // What the window holds when the failing command starts, and must still hold after it.
  const fs::path before = r.failsAtOpen ? scene.held : scene.good;
  OpenInForm1(Q(before));
  if (QTest::currentTestFailed()) return;
  const QString report = Form1Report();
  QCOMPARE(report, Q(before) + "\n" + (r.failsAtOpen ? Kind3Label : Kind5Label));

  BoxSeen error;
  ModalScript failing({FileDialog(Q(scene.failing)), AcceptBox(&error)});
  failing.Run([&] { ClickForm1(r.failsAtOpen ? "Button1" : "Button3"); });
  QVERIFY2(failing.Finished(), qPrintable(failing.Report()));
  QCOMPARE(error.text, QString(r.box));
  QCOMPARE(error.title, kTitle);
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(Form1Report(), report);
  if (scene.earlier) QVERIFY(ReadAll(scene.failing) == *scene.earlier);
  if (!r.failsAtOpen && !scene.earlier) QVERIFY(!fs::exists(scene.failing));
  QCOMPARE(LeftoverTemporaries(scene.scratch.Path()), std::vector<std::string>{});

  // The window goes on: Open and Unpack succeed.
  OpenInForm1(Q(scene.good));
  if (QTest::currentTestFailed()) return;
  const fs::path image = scene.scratch / "retry" / "image.bin";
  BoxSeen done;
  ModalScript save({FileDialog(Q(image)), AcceptBox(&done)});
  save.Run([&] { ClickForm1("Button3"); });
  QVERIFY2(save.Finished(), qPrintable(save.Report()));
  QCOMPARE(done.text, QString(Kind5Done));
  QCOMPARE(Form1Report(), QString());
  QVERIFY(ReadAll(image) == Kind5Image(scene.goodBytes));
  QVERIFY(ReadAll(scene.good) == scene.goodBytes);
}

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  TWindowFaultsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_faults_test.moc"
