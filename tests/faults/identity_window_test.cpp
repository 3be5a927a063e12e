// The window's row for the loaded dump chosen as the image's target, under any of its names (one
// of them only once it has been checked): the error box says so in Russian, the dump stays byte
// for byte and stays loaded, and the image then goes elsewhere.

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "fault_conditions.h"
#include "form1_driver.h"
#include "kind_table.h"
#include "platform/file.h"
#include "test_files.h"
#include "toolkit/application.h"
#include "toolkit/modal_script.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

const QString kTitle = "faults_identity_window_test";

QString Q(const fs::path& path) { return QString::fromStdString(Utf8FromPath(path)); }

// Unpack in the window, the image named path in the save dialog: the box that answers.
BoxSeen SaveInForm1(const QString& path) {
  BoxSeen box;
  ModalScript save({FileDialog(path), AcceptBox(&box)});
  save.Run([&] { ClickForm1("Button3"); });
  if (!save.Finished()) QTest::qFail(qPrintable(save.Report()), __FILE__, __LINE__);
  return box;
}

}  // namespace

class TIdentityWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void theLoadedDumpIsNeverTheTarget();
  void theDumpOnAFatStickUnderAnotherCase();
  void theDumpThroughAnotherMount();
  void theDumpBehindAViewThatHidesReading();
};

void TIdentityWindowTest::theLoadedDumpIsNeverTheTarget() {
  TScratchFolder scratch;
  fs::create_directories(scratch.Path() / "in" / "sub");
  fs::create_directories(scratch.Path() / "out");
  const fs::path dump = scratch / "in" / "dump.bin";
  const Bytes dumpBytes = RandomBytes(kKind5.inputSize, 41);
  WriteAll(dump, dumpBytes);
  fs::create_hard_link(dump, scratch / "out" / "second-name.bin");
  fs::create_symlink(dump, scratch / "out" / "link.bin");
  const std::vector<fs::path> spellings = {dump, scratch / "in" / "sub" / ".." / "dump.bin",
                                           scratch / "out" / "second-name.bin",
                                           scratch / "out" / "link.bin"};

  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1Window()));
  OpenInForm1(Q(dump));
  if (QTest::currentTestFailed()) return;
  const QString report = Form1Report();
  QCOMPARE(report, Q(dump) + "\n" + kKind5.label);

  for (const fs::path& spelling : spellings) {
    BoxSeen error;
    ModalScript refused({FileDialog(Q(spelling)), AcceptBox(&error)});
    refused.Run([&] { ClickForm1("Button3"); });
    QVERIFY2(refused.Finished(), qPrintable(refused.Report() + " at " + Q(spelling)));
    QCOMPARE(error.text, QString("Нельзя записать образ поверх исходного файла прошивки."));
    QCOMPARE(error.title, kTitle);
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(Form1Report(), report);
    QVERIFY(ReadAll(dump) == dumpBytes);
  }
  QVERIFY(fs::is_symlink(scratch / "out" / "link.bin"));

  // A name that leads to the dump only once it has been checked: another program puts a link to
  // the dump there just before the write looks at it.
  const fs::path later = scratch / "out" / "later.bin";
  WriteAll(later, Bytes(10, 0));
  platform::TTransferLimits seam;
  seam.BeforeOpening = [&] {
    fs::remove(later);
    fs::create_symlink(dump, later);
  };
  BoxSeen raced;
  ModalScript swapped({FileDialog(Q(later)), AcceptBox(&raced)});
  {
    const TScopedTransferLimits hook(seam);
    swapped.Run([&] { ClickForm1("Button3"); });
  }
  QVERIFY2(swapped.Finished(), qPrintable(swapped.Report()));
  QCOMPARE(raced.text, QString("Нельзя записать образ поверх исходного файла прошивки."));
  QCOMPARE(Form1Report(), report);
  QVERIFY(ReadAll(dump) == dumpBytes);
  QVERIFY(fs::is_symlink(later));
  QCOMPARE(LeftoverTemporaries(scratch.Path()), std::vector<std::string>{});

  // Still loaded: the image goes elsewhere.
  const fs::path image = scratch / "out" / "image.bin";
  BoxSeen done;
  ModalScript save({FileDialog(Q(image)), AcceptBox(&done)});
  save.Run([&] { ClickForm1("Button3"); });
  QVERIFY2(save.Finished(), qPrintable(save.Report()));
  QCOMPARE(done.text, QString(kKind5.done));
  QVERIFY(ReadAll(image) == ExpectedImage(kKind5, dumpBytes));
  QVERIFY(ReadAll(dump) == dumpBytes);
}

// A FAT stick takes another case of a name, of the file's or its folder's, for the same file,
// though through FUSE each spelling shows an inode number of its own.
void TIdentityWindowTest::theDumpOnAFatStickUnderAnotherCase() {
  TScratchFolder scratch;
  const fs::path root = scratch / "stick";
  std::unique_ptr<TVfatMount> stick;
  try {
    stick = MountFatStick(root);
  } catch (const ENotPossibleHere& e) {
    QSKIP(e.what());
  }
  fs::create_directory(root / "d1");
  const fs::path dump = root / "d1" / "a.bin";
  const Bytes dumpBytes = RandomBytes(kKind5.inputSize, 42);
  WriteAll(dump, dumpBytes);

  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1Window()));
  OpenInForm1(Q(dump));
  if (QTest::currentTestFailed()) return;
  for (const fs::path& spelling : {root / "d1" / "A.BIN", root / "D1" / "a.Bin"}) {
    BoxSeen error;
    ModalScript refused({FileDialog(Q(spelling)), AcceptBox(&error)});
    refused.Run([&] { ClickForm1("Button3"); });
    QVERIFY2(refused.Finished(), qPrintable(refused.Report() + " at " + Q(spelling)));
    QCOMPARE(error.text, QString("Нельзя записать образ поверх исходного файла прошивки."));
    QVERIFY(ReadAll(dump) == dumpBytes);
  }
  QCOMPARE(LeftoverTemporaries(root / "d1"), std::vector<std::string>{});
}

// The dump's folder seen again through a FUSE mount, where the dump has an identity of its own:
// saved over there, it is known by its bytes and kept.
void TIdentityWindowTest::theDumpThroughAnotherMount() {
  TScratchFolder scratch;
  fs::create_directories(scratch.Path() / "real");
  fs::create_directories(scratch.Path() / "view");
  std::unique_ptr<TFuseMount> view;
  try {
    RequireRoot();
    view = std::make_unique<TFuseMount>(scratch / "real", scratch / "view");
  } catch (const ENotPossibleHere& e) {
    QSKIP(e.what());
  }
  const fs::path dump = scratch / "real" / "d5.bin";
  const Bytes dumpBytes = RandomBytes(kKind5.inputSize, 43);
  WriteAll(dump, dumpBytes);

  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1Window()));
  OpenInForm1(Q(dump));
  if (QTest::currentTestFailed()) return;
  const QString report = Form1Report();
  const BoxSeen error = SaveInForm1(Q(scratch / "view" / "d5.bin"));
  if (QTest::currentTestFailed()) return;
  QCOMPARE(error.text, QString("Нельзя записать образ поверх этого файла: он совпадает с исходным "
                               "файлом прошивки байт в байт и может быть им самим, открытым через "
                               "другую папку. Ничего не записано и ничего не потеряно."));
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(Form1Report(), report);
  QVERIFY(ReadAll(dump) == dumpBytes);

  // Renamed meanwhile, the dump is no longer found under the name it was opened by: the bytes the
  // window holds still know it.
  const fs::path renamed = scratch / "real" / "renamed.bin";
  fs::rename(dump, renamed);
  BoxSeen again;
  ModalScript refusedAgain({FileDialog(Q(scratch / "view" / "renamed.bin")), AcceptBox(&again)});
  refusedAgain.Run([&] { ClickForm1("Button3"); });
  QVERIFY2(refusedAgain.Finished(), qPrintable(refusedAgain.Report()));
  QCOMPARE(again.text, error.text);
  QVERIFY(ReadAll(renamed) == dumpBytes);
  QCOMPARE(LeftoverTemporaries(scratch.Path() / "real"), std::vector<std::string>{});
}

// The dump's folder seen through a view that hides read permission, the window run as an ordinary
// user: saved over there, the dump cannot be read to compare, but it has the dump's size, so it is
// kept.
void TIdentityWindowTest::theDumpBehindAViewThatHidesReading() {
  TScratchFolder scratch;
  std::unique_ptr<TFuseMount> view;
  try {
    view = MountUnreadableView(scratch.Path());
  } catch (const ENotPossibleHere& e) {
    QSKIP(e.what());
  }
  const fs::path dump = scratch / "real" / "d5.bin";
  const Bytes dumpBytes = RandomBytes(kKind5.inputSize, 44);
  WriteAll(dump, dumpBytes);
  for (const fs::path& path : {scratch.Path() / "real", dump})
    QCOMPARE(::chown(path.c_str(), NobodyId, NobodyId), 0);
  TActingAsNobody nobody;

  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1Window()));
  OpenInForm1(Q(dump));
  if (QTest::currentTestFailed()) return;
  const QString report = Form1Report();
  const BoxSeen error = SaveInForm1(Q(scratch / "view" / "d5.bin"));
  if (QTest::currentTestFailed()) return;
  QCOMPARE(error.text, QString("Нельзя записать образ поверх этого файла: он того же размера, что "
                               "исходный файл прошивки, но его нельзя прочитать, чтобы сравнить, и "
                               "он может быть им самим, открытым через другую папку. Ничего не "
                               "записано и ничего не потеряно."));
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(Form1Report(), report);
  QVERIFY(ReadAll(dump) == dumpBytes);
  QCOMPARE(LeftoverTemporaries(scratch.Path() / "real"), std::vector<std::string>{});
}

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  TIdentityWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "identity_window_test.moc"
