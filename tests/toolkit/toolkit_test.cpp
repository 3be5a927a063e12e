// The toolkit layer's own rules: the application title, the error box, file dialogs and the
// memo's line list, on the Qt implementation.

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QtEndian>
#include <memory>
#include <new>
#include <stdexcept>

#include "firmware/in_out_error.h"
#include "firmware/messages.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/form.h"
#include "toolkit/menus.h"
#include "toolkit/modal_script.h"
#include "toolkit/qt/decoded_picture.h"

namespace {

// The application title of this test program, by the rule for executable names.
const QString kTitle = "toolkit_test";

// What Qt's file dialog would find of an earlier run: a settings file naming a folder it visited,
// in the folder where the user's settings are looked for. main() points Qt there before it starts.
QTemporaryDir& UserConfig() {
  // Made at the first call, which main() makes before the application exists, and removed at exit;
  // later calls give main() and the tests the same folder.
  static QTemporaryDir dir;
  return dir;
}
QTemporaryDir& EarlierRunFolder() {
  static QTemporaryDir dir;
  return dir;
}
const QByteArray kEarlierRunSettings =
    "[FileDialog]\nhistory=file://EARLIER\nlastVisited=file://EARLIER\n";

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

// topLevelWidgets also lists windows that were never shown, so a test can look up its form before
// Show. The first match decides: the result is null if no widget has the name or if that one is no
// QMainWindow. The tests name their forms Form9 throughout, so one test's form must be gone before
// the next makes its own.
QMainWindow* WindowNamed(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == name) return qobject_cast<QMainWindow*>(widget);
  return nullptr;
}

}  // namespace

// QTest runs the private slots as tests, in the order declared. A slot whose name ends in _data is
// not a test itself: it fills a table, and its namesake then runs once for each row, fetching the
// columns by name. A new slot must be declared here to be run, and because the class stands in a
// source file, the moc output is included at the end.
class ToolkitTest : public QObject {
  Q_OBJECT

 private slots:
  void titleFromPath_data();
  void titleFromPath();
  void errorBoxText_data();
  void errorBoxText();
  void handlerFailureShowsErrorBox_data();
  void handlerFailureShowsErrorBox();
  void menuItemFailureShowsErrorBox();
  void fileDialogFilters_data();
  void fileDialogFilters();
  void fileDialogNames_data();
  void fileDialogNames();
  void allFilesListsNamesWithoutFullStop();
  void fileDialogsKeepNothingBetweenRuns();
  void enterPressesTheFocusedButton_data();
  void enterPressesTheFocusedButton();
  void tabFollowsTheOrderGiven();
  void memoLines();
  void memoShowsItsFirstLine();
  void menuBarHoldsItsItems_data();
  void menuBarHoldsItsItems();
  void decodedPictureLayout();
  void decodedPictureRejected_data();
  void decodedPictureRejected();
};

// The rows together pin the rule: drop the folder, cut at the first full stop, keep the first
// character as it is and lower the rest. /opt/x/TALVOR-KTR.EXE thus becomes TALVOR-KTR and then
// Talvor-ktr, while talvor-ktr gains no capital. kTitle, which the error box tests expect, follows
// from the same rule.
void ToolkitTest::titleFromPath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  QTest::newRow("lower case") << "/usr/bin/talvor-ktr"
                              << "talvor-ktr";
  QTest::newRow("capitals and extension") << "/opt/x/TALVOR-KTR.EXE"
                                          << "Talvor-ktr";
  QTest::newRow("first letter kept") << "/a/Project1.exe"
                                     << "Project1";
  QTest::newRow("cut at the first full stop") << "/a/my.app.exe"
                                              << "my";
  QTest::newRow("no folder") << "KTR"
                             << "Ktr";
  QTest::newRow("digit first") << "/a/1ABC"
                               << "1abc";
  // These letters take two bytes each in UTF-8, so lowering ASCII letters alone would leave the
  // name in capitals.
  QTest::newRow("Cyrillic") << "/a/ПРОГРАММА.exe"
                            << "Программа";
  QTest::newRow("nothing before the full stop") << "/a/.hidden"
                                                << "";
}

void ToolkitTest::titleFromPath() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(FromStd(ApplicationTitleFromPath(path.toStdString())), title);
}

// A full stop is added when the last character sorts after the full stop itself, 0x2E. So a slash
// (0x2F), digits, a question mark (0x3F) and letters get one, while a space (0x20), an exclamation
// mark (0x21), a closing bracket (0x29) and a hyphen (0x2D) do not. Looks of the sentence play no
// part, which is why "Why?." is right here.
void ToolkitTest::errorBoxText_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("letter") << "File not found"
                          << "File not found.";
  QTest::newRow("digit") << "I/O error 7"
                         << "I/O error 7.";
  QTest::newRow("full stop") << "Done."
                             << "Done.";
  QTest::newRow("slash sorts after") << "a/"
                                     << "a/.";
  QTest::newRow("question mark sorts after") << "Why?"
                                             << "Why?.";
  QTest::newRow("exclamation sorts before") << "Stop!"
                                            << "Stop!";
  QTest::newRow("hyphen sorts before") << "a-"
                                       << "a-";
  QTest::newRow("bracket sorts before") << "(x)"
                                        << "(x)";
  QTest::newRow("space sorts before") << "x "
                                      << "x ";
  // The last letter ends in the byte 0xB0 in UTF-8. Compared as a signed char it would be negative
  // and sort before the full stop, and none would be added.
  QTest::newRow("Cyrillic") << "ошибка"
                            << "ошибка.";
  // There is no last character to look at, and the text stays empty.
  QTest::newRow("empty") << ""
                         << "";
}

void ToolkitTest::errorBoxText() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(FromStd(AsSentence(message.toStdString())), shown);
}

// The number is a case of the switch in the test, not an error code: error 101 is case 1. The
// texts are the messages after AsSentence, so "Whatever!" stays as it is and "std::bad_alloc"
// gains its full stop.
void ToolkitTest::handlerFailureShowsErrorBox_data() {
  QTest::addColumn<int>("failure");
  QTest::addColumn<QString>("text");
  QTest::newRow("EInOutError 2") << 0 << "File not found.";
  QTest::newRow("EInOutError 101") << 1 << "Disk full.";
  QTest::newRow("own message ending in '!'") << 2 << "Whatever!";
  QTest::newRow("memory exhausted") << 3 << "std::bad_alloc.";
  QTest::newRow("not a std::exception") << 4 << "Unknown failure.";
}

void ToolkitTest::handlerFailureShowsErrorBox() {
  QFETCH(int, failure);
  QFETCH(QString, text);
  TForm form("Form9");
  TButton button(form, "Button9");
  int clicks = 0;
  bool completed = false;
  // Fails on the first two clicks; the third runs to its end.
  button.OnClick = [&] {
    // Counted before the throw, so that failed clicks count too; completed is reached by the third
    // click alone.
    if (++clicks <= 2) {
      switch (failure) {
        case 0:
          throw EInOutError(2);
        case 1:
          throw EInOutError(101);
        case 2:
          throw std::runtime_error("Whatever!");
        case 3:
          throw std::bad_alloc();
        default:
          // An int has no what() to show, so the box has to fall back on a text of its own.
          throw 42;
      }
    }
    completed = true;
  };
  form.Show();
  auto* qbutton = WindowNamed("Form9")->findChild<QPushButton*>("Button9");

  // The program carries on after the box: a second click fails and is shown the same way.
  for (int round = 1; round <= 2; ++round) {
    // A new record and a new script for each round: if the second failure showed no box, the
    // script would report 0 of 1 steps instead of passing on what the first round left.
    BoxSeen error;
    ModalScript script({AcceptBox(&error)});
    // The script polls during Run alone, so this relies on the click returning after the box has
    // been closed.
    script.Run([&] { QTest::mouseClick(qbutton, Qt::LeftButton); });
    QVERIFY2(script.Finished(), qPrintable(script.Report()));
    QCOMPARE(clicks, round);
    QCOMPARE(error.text, text);
    QCOMPARE(error.title, kTitle);
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.parent, nullptr);
    QVERIFY(!completed);
  }
  // And the handler that failed still answers the button: this time it ends without a box.
  ModalScript quiet;
  // With no steps given, a box of whatever kind is closed as unexpected, and Finished() is then
  // false.
  quiet.Run([&] { QTest::mouseClick(qbutton, Qt::LeftButton); });
  QVERIFY2(quiet.Finished(), qPrintable(quiet.Report()));
  QCOMPARE(clicks, 3);
  QVERIFY(completed);
}

void ToolkitTest::menuItemFailureShowsErrorBox() {
  TForm form("Form9");
  TMainMenu menu(form, "MainMenu9");
  TMenuItem item(menu, "N9");
  item.SetCaption("?");
  item.OnClick = [] { throw EInOutError(5); };
  form.Show();

  BoxSeen error;
  ModalScript script({AcceptBox(&error)});
  // Triggering the action runs the item's handler without opening a menu, so the error box is the
  // one modal the script meets.
  script.Run([] { WindowNamed("Form9")->findChild<QAction*>("N9")->trigger(); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(error.text, QString("File access denied."));
  QCOMPARE(error.title, kTitle);
}

void ToolkitTest::fileDialogFilters_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QStringList>("nameFilters");
  // "*.*" lists every file, as on Windows, names without a full stop too.
  QTest::newRow("two entries") << "Файлы прошивок|*.bin|все файлы|*.*"
                               << QStringList{"Файлы прошивок (*.bin)", "все файлы (*)"};
  QTest::newRow("*.* among others")
      << "Dumps|*.bin;*.*;*.ori" << QStringList{"Dumps (*.bin * *.ori)"};
  QTest::newRow("pattern without full stop")
      << "файлы прошивок|*bin" << QStringList{"файлы прошивок (*bin)"};
  QTest::newRow("several patterns")
      << "Dumps|*.bin;*.ori|All|*" << QStringList{"Dumps (*.bin *.ori)", "All (*)"};
  // A last name with no patterns after it makes no entry.
  QTest::newRow("name without pattern") << "Dumps|*.bin|Dangling" << QStringList{"Dumps (*.bin)"};
}

void ToolkitTest::fileDialogFilters() {
  QFETCH(QString, filter);
  QFETCH(QStringList, nameFilters);
  TForm form("Form9");
  TOpenDialog dialog(form, "OpenDialog9");
  dialog.SetFilter(filter.toStdString());
  // Cancelling must leave this name as it was, which the last check looks at.
  dialog.SetFileName("/somewhere/kept.bin");
  form.Show();

  DialogSeen seen;
  ModalScript script({CancelDialog(&seen)});
  // Starts as true, so that the check below passes only if Execute really returned false.
  bool chosen = true;
  script.Run([&] { chosen = dialog.Execute(); });
  QVERIFY(!chosen);
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(seen.nameFilters, nameFilters);
  // The entries show their names only.
  QCOMPARE(seen.shownNameFilter, nameFilters.front().section(" (", 0, 0));
  QCOMPARE(FromStd(dialog.FileName()), QString("/somewhere/kept.bin"));
}

// A save dialog adds the default extension to a name that has none, so out becomes out.bin and
// out.ori stays. An open dialog accepts a name for which no file exists; reporting that is left to
// whoever opens the file.
void ToolkitTest::fileDialogNames_data() {
  QTest::addColumn<bool>("save");
  QTest::addColumn<QString>("defaultExt");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("chosen");
  QTest::newRow("save adds the extension") << true << "bin"
                                           << "out"
                                           << "out.bin";
  QTest::newRow("save keeps a typed one") << true << "bin"
                                          << "out.ori"
                                          << "out.ori";
  QTest::newRow("save without default") << true << ""
                                        << "out"
                                        << "out";
  QTest::newRow("open takes a missing name") << false << ""
                                             << "missing"
                                             << "missing";
}

void ToolkitTest::fileDialogNames() {
  QFETCH(bool, save);
  QFETCH(QString, defaultExt);
  QFETCH(QString, typed);
  QFETCH(QString, chosen);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  TForm form("Form9");
  std::unique_ptr<TFileDialog> dialog;
  if (save)
    dialog = std::make_unique<TSaveDialog>(form, "SaveDialog9");
  else
    dialog = std::make_unique<TOpenDialog>(form, "OpenDialog9");
  dialog->SetFilter("All|*");
  dialog->SetDefaultExt(defaultExt.toStdString());
  form.Show();

  // The full path is typed, so the result does not depend on the folder in which the dialog
  // starts. The folder is empty, so no question about overwriting can come up.
  ModalScript script({FileDialog(dir.filePath(typed))});
  bool accepted = false;
  script.Run([&] { accepted = dialog->Execute(); });
  QVERIFY(accepted);
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(FromStd(dialog->FileName()), dir.filePath(chosen));
}

namespace {

// The names the dialog's file list shows once the folder has been read.
QStringList ListedNames(QFileDialog* dialog) {
  // Without a list view the result is empty, which the waiting loops below treat like a folder not
  // read yet.
  auto* list = dialog->findChild<QListView*>("listView");
  QStringList names;
  if (list == nullptr) return names;
  // The model holds more of the file system than the open folder; the rows to count are those
  // under the view's root index.
  const QModelIndex root = list->rootIndex();
  for (int row = 0; row < list->model()->rowCount(root); ++row)
    names << list->model()->index(row, 0, root).data().toString();
  // Sorted, so that the comparisons do not depend on the view's own order.
  names.sort();
  return names;
}

}  // namespace

void ToolkitTest::allFilesListsNamesWithoutFullStop() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  for (const char* name : {"dump", "a.bin", "b.ori"}) {
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  TForm form("Form9");
  TOpenDialog dialog(form, "OpenDialog9");
  dialog.SetFilter("Файлы прошивок|*.bin|все файлы|*.*");
  // Naming a file in the temporary folder is what brings the dialog to that folder.
  dialog.SetFileName(dir.filePath("a.bin").toStdString());
  form.Show();

  QStringList firmwareFiles;
  QStringList allFiles;
  ModalScript script({[&](QWidget* modal) {
    auto* fileDialog = qobject_cast<QFileDialog*>(modal);
    if (fileDialog == nullptr) return;
    // Qt reads a folder in the background, so the list may start out empty. If the name never
    // appears, the step returns with the dialog open; the script then closes it and reports it,
    // and the test fails rather than hangs.
    if (!QTest::qWaitFor([&] { return ListedNames(fileDialog).contains("a.bin"); })) return;
    // Taken before the filter changes: with the first entry in force, b.ori and dump must be
    // hidden.
    firmwareFiles = ListedNames(fileDialog);
    // Entry 1 is the second one, written "*.*" in the filter above; dump shows only if that was
    // turned into "*".
    fileDialog->selectNameFilter(fileDialog->nameFilters().at(1));
    // The list is read anew; whatever it holds after a while is what a user sees.
    (void)QTest::qWaitFor([&] { return ListedNames(fileDialog).size() == 3; }, 2000);
    allFiles = ListedNames(fileDialog);
    fileDialog->reject();
  }});
  script.Run([&] { dialog.Execute(); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(firmwareFiles, QStringList({"a.bin"}));
  QCOMPARE(allFiles, QStringList({"a.bin", "b.ori", "dump"}));
}

// main() has planted settings that name an earlier folder. The test checks both directions:
// nothing of them reaches the dialog, neither as its start folder nor in its history, and nothing
// of the dialog reaches them, as the file keeps its bytes and gets no neighbour.
void ToolkitTest::fileDialogsKeepNothingBetweenRuns() {
  const QString earlier = EarlierRunFolder().path();
  const QString settings = UserConfig().filePath("QtProject.conf");
  // Built the same way as main() built the file, so that the two can be compared byte for byte.
  const QByteArray planted = QByteArray(kEarlierRunSettings).replace("EARLIER", earlier.toUtf8());
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  TForm form("Form9");
  TSaveDialog dialog(form, "SaveDialog9");
  dialog.SetFilter("All|*");
  form.Show();

  // Twice in one run: each dialog starts afresh, the second from the name chosen in the first.
  for (int round = 1; round <= 2; ++round) {
    QString startFolder;
    QStringList history;
    // Looks at how the dialog starts, then types a name into it.
    ModalScript script({[&](QWidget* modal) {
      if (auto* fileDialog = qobject_cast<QFileDialog*>(modal)) {
        startFolder = fileDialog->directory().absolutePath();
        history = fileDialog->history();
      }
      // FileDialog returns a step, which is called at once on the same dialog. It has to come
      // last, because accepting closes the dialog whose starting state is read above. The test
      // never creates out.bin, so the second round meets no existing file.
      FileDialog(dir.filePath("out.bin"))(modal);
    }});
    bool accepted = false;
    script.Run([&] { accepted = dialog.Execute(); });
    QVERIFY2(script.Finished(), qPrintable(script.Report()));
    QVERIFY(accepted);
    QVERIFY2(startFolder != earlier, "the dialog started in a folder of an earlier run");
    QVERIFY2(!history.contains(earlier), qPrintable(history.join(", ")));
    // The first round may start in whatever folder the dialog picks, apart from the earlier one;
    // the second must start where out.bin was chosen.
    if (round == 2) QCOMPARE(startFolder, dir.path());
  }
  // Nothing written where the user's settings are kept.
  QFile file(settings);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), planted);
  QCOMPARE(
      QDir(UserConfig().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
      QStringList({"QtProject.conf"}));
}

// Keys and modifiers are kept as int, which a table column takes without registering a type.
// Key_Return is the main Enter key and Key_Enter the keypad's, which arrives with KeypadModifier
// set: a handler that insists on no modifiers would miss it. Ctrl+Enter has to stay without effect
// all the same.
void ToolkitTest::enterPressesTheFocusedButton_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("clicks");
  QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
  QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
  QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
  QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0;
}

void ToolkitTest::enterPressesTheFocusedButton() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, clicks);
  TForm form("Form9");
  TButton first(form, "Button8");
  TButton second(form, "Button9");
  int firstClicks = 0;
  int secondClicks = 0;
  first.OnClick = [&] { ++firstClicks; };
  second.OnClick = [&] { ++secondClicks; };
  form.Show();
  QMainWindow* window = WindowNamed("Form9");
  window->activateWindow();
  // A widget gets the keyboard focus only once its window is active, so setFocus has to wait for
  // this.
  QVERIFY(QTest::qWaitForWindowActive(window));
  auto* button = window->findChild<QPushButton*>("Button9");
  button->setFocus();
  QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(secondClicks, clicks);
  // The other button was made first; a key that went to a default button rather than the focused
  // one could show up here.
  QCOMPARE(firstClicks, 0);
}

// Tab follows the order the form is given, not the order in which the controls were made.
void ToolkitTest::tabFollowsTheOrderGiven() {
  TForm form("Form9");
  TButton first(form, "Button7");
  TButton second(form, "Button8");
  TMemo third(form, "memo9");
  // Button7 was made before Button8, so this order cannot come about by itself.
  form.SetTabOrder({&second, &first, &third});
  form.Show();
  QMainWindow* window = WindowNamed("Form9");
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window));
  window->findChild<QWidget*>("Button8")->setFocus();
  // Starting from Button8, three presses go once round. The second leads into the memo and the
  // third out of it, so the memo must pass Tab on instead of typing it, and the end of the order
  // must lead back to its start.
  for (const char* name : {"Button7", "memo9", "Button8"}) {
    // Sent to whichever widget has the focus now, so each press goes on from where the last one
    // led.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != nullptr);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString(name));
  }
}

void ToolkitTest::memoLines() {
  TForm form("Form9");
  TMemo memo(form, "memo9");
  // Bound before the memo's widget exists; the same reference has to go on working once the first
  // Add has made it.
  TReportLines& lines = memo.Lines;
  // Its first use makes the memo, though its form has not been shown.
  lines.Add("/tmp/прошивка.bin");
  auto* edit = WindowNamed("Form9")->findChild<QPlainTextEdit*>("memo9");
  QVERIFY(edit != nullptr);
  lines.Add("Siemens Sim2K 24x...");
  // The line break stands between lines, with none after the last.
  QCOMPARE(edit->toPlainText(), QString("/tmp/прошивка.bin\nSiemens Sim2K 24x..."));
  lines.Clear();
  QCOMPARE(edit->toPlainText(), QString());
  lines.Add("again");
  // After Clear the next line is the first again, with no empty line before it.
  QCOMPARE(edit->toPlainText(), QString("again"));
}

void ToolkitTest::memoShowsItsFirstLine() {
  TForm form("Form9");
  form.SetFont({"MS Sans Serif", 11});
  TMemo memo(form, "memo9");
  memo.SetBounds(16, 64, 449, 49);
  memo.SetReadOnly(true);
  memo.SetWordWrap(true);
  memo.SetScrollBars(TScrollStyle::None);
  form.Show();
  QVERIFY(QTest::qWaitForWindowExposed(WindowNamed("Form9")));
  auto* edit = WindowNamed("Form9")->findChild<QPlainTextEdit*>("memo9");
  QVERIFY(edit != nullptr && edit->isVisible());
  // A path that wraps, and the line after it.
  const std::string path = "/media/user/USB/" + std::string(70, 'a') + "/" + std::string(60, 'b');
  // The path has 16 + 70 + 1 + 60 = 147 characters; to fit on one line of a memo 449 pixels wide,
  // they would have to be about 3 pixels each.
  memo.Lines.Add(path);
  memo.Lines.Add("Siemens Sim2K 24x...");
  // A plain text layout gives its height in lines, not pixels, so this waits until more than one
  // line has been laid out.
  QTRY_VERIFY(edit->document()->documentLayout()->documentSize().height() > 1);
  // The character near the top left corner must be the text's first. Had the memo scrolled along
  // to the line added last, a later position would be found here.
  QCOMPARE(edit->cursorForPosition(QPoint(2, 2)).position(), 0);
}

void ToolkitTest::menuBarHoldsItsItems_data() {
  QTest::addColumn<int>("fontHeight");
  // Zero leaves the bar's font alone.
  QTest::newRow("the menu font") << 0;
  // Lines taller than the bar, as some desktops' fonts have even at 12 pixels.
  QTest::newRow("a font taller than the bar") << 30;
}

// The bar is as high as a Windows menu bar whatever its font: the window keeps the size it was
// shown at, and the item stays on the bar rather than in the bar's overflow menu.
void ToolkitTest::menuBarHoldsItsItems() {
  QFETCH(int, fontHeight);
  TForm form("Form9");
  form.SetBorderStyle(TBorderStyle::Single);
  form.SetClientSize(200, 50);
  TMainMenu menu(form, "MainMenu9");
  TMenuItem item(menu, "N9");
  item.SetCaption("?");
  // Found before Show, so that a taller font is already in place when the window is first laid
  // out.
  QMainWindow* window = WindowNamed("Form9");
  auto* bar = window->findChild<QMenuBar*>("MainMenu9");
  QVERIFY(bar != nullptr);
  if (fontHeight > 0) {
    QFont font = bar->font();
    font.setPixelSize(fontHeight);
    bar->setFont(font);
  }
  form.Show();
  // Taken straight after Show and compared once the window is on screen, so that a later change of
  // the bar's height would be noticed.
  const QSize shown = window->size();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  auto* action = window->findChild<QAction*>("N9");
  QVERIFY(action != nullptr);
  // The item may reach the bar, and get its place there, some time after Show, so both checks are
  // tried repeatedly.
  QTRY_VERIFY(bar->actions().contains(action));
  QTRY_VERIFY(!bar->actionGeometry(action).isEmpty());
  QVERIFY(bar->rect().contains(bar->actionGeometry(action)));
  // Qt's own name for the button that opens the overflow menu. Qt may not have made it or may keep
  // it hidden; either will do.
  const auto* overflow = bar->findChild<QToolButton*>("qt_menubar_ext_button");
  QVERIFY(overflow == nullptr || !overflow->isVisible());
  QCOMPARE(bar->height(), 20);
  QCOMPARE(window->size(), shown);
  // The client size leaves the bar out: 20 for the bar and 50 for the client area make 70, and the
  // central widget starts at y = 20.
  QCOMPARE(window->height(), 20 + 50);
  QCOMPARE(window->centralWidget()->geometry(), QRect(0, 20, 200, 50));
}

// A picture with one half-transparent and one opaque pixel is stored premultiplied, as a pixmap
// keeps it, behind its width, height and format, little-endian.
void ToolkitTest::decodedPictureLayout() {
  QImage picture(2, 1, QImage::Format_ARGB32);
  picture.setPixel(0, 0, 0x80ff0000);  // red at half opacity
  picture.setPixel(1, 0, 0xff0000ff);  // opaque blue
  // The length has to be given because the data holds zero bytes: without it the array would end
  // after the first byte. It is 12 bytes of header and 2 pixels of 4 bytes.
  const QByteArray expected(
      "\x02\0\0\0"     // width 2
      "\x01\0\0\0"     // height 1
      "\x06\0\0\0"     // QImage::Format_ARGB32_Premultiplied
      "\0\0\x80\x80"   // 0x80800000: red 255 * 128 / 255
      "\xff\0\0\xff",  // 0xff0000ff
      20);
  const QByteArray stored = toolkit_qt::EncodeDecodedPicture(picture);
  // Compared as hex, so that a failure prints readable bytes.
  QCOMPARE(stored.toHex(' '), expected.toHex(' '));

  const QImage back = toolkit_qt::DecodeDecodedPicture(stored);
  QCOMPARE(back.format(), QImage::Format_ARGB32_Premultiplied);
  // Compared with the converted picture, since the stored form is premultiplied and the original
  // is not.
  QCOMPARE(back, picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));

  // An opaque picture stays opaque, as the JPEG decoder gives it.
  QImage opaque(3, 2, QImage::Format_RGB32);
  // With no transparency in it, the picture must come back as RGB32 and not as the premultiplied
  // format used above.
  opaque.fill(QColor(0x12, 0x34, 0x56));
  const QImage opaqueBack =
      toolkit_qt::DecodeDecodedPicture(toolkit_qt::EncodeDecodedPicture(opaque));
  QCOMPARE(opaqueBack.format(), QImage::Format_RGB32);
  QCOMPARE(opaqueBack, opaque);
}

// A header of 12 bytes and the 16 bytes of pixels make a whole 2 x 2 picture of 28 bytes; format 4
// is QImage::Format_RGB32. The rows depart from that one by one, so that a row failing points to
// the check concerned.
void ToolkitTest::decodedPictureRejected_data() {
  QTest::addColumn<QByteArray>("bytes");
  const auto header = [](quint32 width, quint32 height, quint32 format) {
    QByteArray bytes(12, '\0');
    qToLittleEndian(width, bytes.data());
    qToLittleEndian(height, bytes.data() + 4);
    qToLittleEndian(format, bytes.data() + 8);
    return bytes;
  };
  const QByteArray pixels(16, '\x7f');  // 2 x 2 pixels of 4 bytes
  QTest::newRow("nothing") << QByteArray();
  QTest::newRow("cut in the header") << header(2, 2, 4).left(11);
  // 27 bytes, and the next row 29: the length must match exactly, not merely suffice.
  QTest::newRow("one byte short") << header(2, 2, 4) + pixels.left(15);
  QTest::newRow("one byte over") << header(2, 2, 4) + pixels + '\0';
  // No pixels follow, which is the right length for a picture of no width, so the size itself must
  // be refused.
  QTest::newRow("no width") << header(0, 2, 4);
  QTest::newRow("no height") << header(2, 0, 4);
  // The length is right here, 4 bytes a pixel, so the format alone can be the reason.
  QTest::newRow("not premultiplied") << header(2, 2, QImage::Format_ARGB32) + pixels;
  // QImage pads each row of 6 bytes to 8, so two rows would also come to 16 bytes; again the
  // format has to decide.
  QTest::newRow("three bytes a pixel") << header(2, 2, QImage::Format_RGB888) + pixels;
  QTest::newRow("no format") << header(2, 2, 0) + pixels;
  // 70000 x 70000 x 4 is 19,600,000,000 bytes, more than 32 bits can hold; the length check must
  // not be misled by a product that wrapped round.
  QTest::newRow("larger than any picture") << header(70000, 70000, 4) + pixels;
}

void ToolkitTest::decodedPictureRejected() {
  QFETCH(QByteArray, bytes);
  // A null image is how the decoder reports bytes it refuses.
  QVERIFY(toolkit_qt::DecodeDecodedPicture(bytes).isNull());
}

int main(int argc, char** argv) {
  // Settings an earlier run of a Qt program left behind, where Qt looks for the user's settings.
  qputenv("XDG_CONFIG_HOME", UserConfig().path().toUtf8());
  {
    // The block ends the file's life, and so writes it out, before the application starts. If the
    // settings cannot be planted the program ends with 2, as the test about earlier runs would
    // have nothing to compare with.
    QFile file(UserConfig().filePath("QtProject.conf"));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray(kEarlierRunSettings)
                       .replace("EARLIER", EarlierRunFolder().path().toUtf8())) < 0)
      return 2;
  }
  // Made after the environment is set and before the tests, because Qt needs its application
  // object before a widget can be made.
  TApplication application(argc, argv);
  ToolkitTest test;
  // The number of failed tests becomes the exit status, so 0 means that none failed.
  return QTest::qExec(&test, argc, argv);
}

#include "toolkit_test.moc"
