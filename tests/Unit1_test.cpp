// The main window driven through its real widgets, dialogs and message boxes.

#include "Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "firmware/utf8_path.h"
#include "form1_driver.h"
#include "kind_table.h"
#include "test_files.h"
#include "toolkit/application.h"
#include "toolkit/modal_script.h"
#include "version.h"

namespace {

// The 26 spaces belong to the title: window() compares it character for character.
const QString kCaption = "Talvor-KTR" + QString(26, ' ') + "WWW.TALVOR-KTR.EXAMPLE";
const QString kKind2Label = kKind2.label;
const QString kKind2Done = kKind2.done;
const QString kWrongSize = "Прошивка имеет неверный размер";
const QString kNothingLoaded = "Не указана прошивка для распаковки";
const QString kError = "Ошибка";
// The application title of this test program, by the rule for executable names.
const QString kTitle = "Unit1_test";

// Takes the name over as UTF-8, since the tests name files with Cyrillic letters and invisible
// characters.
std::filesystem::path PathOf(const QString& path) { return PathFromUtf8(path.toStdString()); }

}  // namespace

// Qt Test runs the private slots as tests in the order declared, takes a slot ending in _data as
// the table of rows for the test of that name, and calls init and cleanup around every row. Each
// row therefore starts with a new form and a new folder that holds only the kind 2 dump.
class TForm1Test : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void window();
  void controls_data();
  void controls();
  void logoIsDrawnUnscaledAndCut();
  void windowIconHasTheDrawnSizesOnly();
  void picturesAreTheCommittedOnes_data();
  void picturesAreTheCommittedOnes();
  void menuOverflowIconIsTheStyles();
  void focusOrder();
  void screenReaderNames_data();
  void screenReaderNames();
  void aboutBox();
  void menuReachedFromTheKeyboard_data();
  void menuReachedFromTheKeyboard();

  void openThenUnpackWritesImage();
  void fileDialogFitsAndSpeaksTheDesktopsLanguage();
  void unpackBeforeOpenWarnsWithoutDialog();
  void unpackTwiceAfterOneOpen();
  void cancelledSaveKeepsFirmware();
  void wrongSizeAfterGoodLoadKeepsFirstFile();
  void missingFileShowsErrorBox();
  void namesAreShownAsTheyCannotLie_data();
  void namesAreShownAsTheyCannotLie();
  void reportShowsWholeLinesOnly();
  void failedWriteKeepsFirmware();

  void dropOneFile_data();
  void dropOneFile();
  void dropRefused_data();
  void dropRefused();

 private:
  // The free functions behind these wrappers take no form, so they act on the one TForm1 that init
  // has created and shown.
  QMainWindow* Window() const { return Form1Window(); }
  template <class TWidget>
  TWidget* Child(const char* name) const {
    return Form1Child<TWidget>(name);
  }
  QString Report() const { return Form1Report(); }
  void Click(const char* button) { ClickForm1(button); }
  void Open(const QString& path, DialogSeen* dialog = nullptr) { OpenInForm1(path, dialog); }
  void UnpackTo(const QString& path);

  // Holds the dumps and images of one test and deletes them when it is reset.
  std::unique_ptr<QTemporaryDir> dir_;
  QString good_;  // a compact kind-2 dump
  // The content of good_, from which the expected image is computed whenever an unpacked file is
  // checked.
  Bytes goodBytes_;
  std::unique_ptr<TForm1> form_;
};

void TForm1Test::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // Here the length decides whether a dump is accepted, not the content: random bytes of this size
  // load as kind 2, while wrongSizeAfterGoodLoadKeepsFirstFile writes one byte less and gets the
  // wrong-size warning.
  goodBytes_ = RandomBytes(kKind2.inputSize, 24);
  good_ = dir_->filePath("sim2k.bin");
  WriteAll(PathOf(good_), goodBytes_);
  form_ = std::make_unique<TForm1>();
  form_->Show();
  // Geometry, focus and grabbed pictures are only meaningful once the window is on the screen, so
  // no test starts before it is exposed.
  QVERIFY(QTest::qWaitForWindowExposed(Window()));
}

void TForm1Test::cleanup() {
  // The form goes first, so that the folder is deleted when no window can still refer to a file in
  // it.
  form_.reset();
  dir_.reset();
}

// Unpacks what is loaded into path, named in the save dialog: the done box, and the image of the
// kind 2 dump in the file.
void TForm1Test::UnpackTo(const QString& path) {
  BoxSeen done;
  // The answers are prepared before the click, in the order in which the modal windows come up:
  // the save dialog gets path, then the done box is accepted and its text kept in done.
  ModalScript save({FileDialog(path), AcceptBox(&done)});
  save.Run([&] { Click("Button3"); });
  // A failed check returns from this helper only. The test is recorded as failed, but its caller
  // goes on with the next statement.
  QVERIFY2(save.Finished(), qPrintable(save.Report()));
  QCOMPARE(done.text, kKind2Done);
  QVERIFY(ReadAll(PathOf(path)) == ExpectedImage(kKind2, goodBytes_));
}

void TForm1Test::window() {
  QMainWindow* window = Window();
  QVERIFY(window != nullptr);
  QCOMPARE(window->windowTitle(), kCaption);

  QWidget* client = window->centralWidget();
  QCOMPARE(client->size(), QSize(478, 125));
  const QMenuBar* menu = window->findChild<QMenuBar*>("MainMenu1");
  QVERIFY(menu != nullptr && menu->isVisible());
  // QRect::bottom() is the last row inside the rectangle, so the client area has to start one row
  // further down. A bar 22 pixels high at y 0 has its bottom at 21 and the client at 22.
  QCOMPARE(client->y(), menu->geometry().bottom() + 1);
  // The bar adds to the window's height instead of taking rows from the 125 of the client area.
  QCOMPARE(window->height(), menu->height() + 125);

  // Minimum and maximum both equal the current size, which is what keeps the user from resizing
  // the window.
  QCOMPARE(window->minimumSize(), window->size());
  QCOMPARE(window->maximumSize(), window->size());
  const Qt::WindowFlags flags = window->windowFlags();
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);

  // Centres are whole pixels, so an odd difference in size can put them one off on each axis. The
  // limit of 2 on the sum of both distances lets 1,1 pass and stops 2,1.
  const QPoint offCentre =
      window->frameGeometry().center() - QGuiApplication::primaryScreen()->geometry().center();
  QVERIFY2(offCentre.manhattanLength() <= 2,
           qPrintable(QString("off centre by %1,%2").arg(offCentre.x()).arg(offCentre.y())));

  QVERIFY(client->autoFillBackground());
  QCOMPARE(client->backgroundRole(), QPalette::Button);
  QCOMPARE(client->font().family(), QString("MS Sans Serif"));
  QCOMPARE(client->font().pixelSize(), 11);
  // The font actually drawn: the original where it exists, otherwise one of its substitutes.
  const QString drawn = QFontInfo(client->font()).family();
  qInfo() << "window font drawn as" << drawn;
  QVERIFY2(QStringList(
               {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"})
               .contains(drawn),
           qPrintable(drawn));

  const QList<QAction*> items = menu->actions();
  QCOMPARE(items.size(), 1);
  QCOMPARE(items[0]->objectName(), QString("N1"));
  QCOMPARE(items[0]->text(), QString("?"));
  // Without a submenu a click on the item runs its command directly, which aboutBox relies on.
  QVERIFY(items[0]->menu() == nullptr);

  QVERIFY(window->grab().save(KTR_SCREENSHOT_DIR "/talvor-ktr-window.png"));
}

// Bounds are relative to the client area, below the menu bar. Button1 alone has a font height of
// its own, 13; the other three have the form's 11, which window() checks on the client widget.
void TForm1Test::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("bounds");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("fontHeight");
  QTest::newRow("Image1") << "Image1" << QRect(168, 0, 137, 57) << "" << 11;
  QTest::newRow("Button1") << "Button1" << QRect(24, 16, 89, 25) << "Открыть" << 13;
  QTest::newRow("Button3") << "Button3" << QRect(376, 16, 75, 25) << "Распаковать" << 11;
  QTest::newRow("memo1") << "memo1" << QRect(16, 64, 449, 49) << "" << 11;
}

void TForm1Test::controls() {
  QFETCH(QString, name);
  QFETCH(QRect, bounds);
  QFETCH(QString, text);
  QFETCH(int, fontHeight);
  QWidget* control = Window()->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  QCOMPARE(control->parentWidget(), Window()->centralWidget());
  QCOMPARE(control->geometry(), bounds);
  QCOMPARE(control->font().pixelSize(), fontHeight);
  QCOMPARE(control->font().family(), QString("MS Sans Serif"));
  // The text column is compared for push buttons and the memo only; the image's row leaves it
  // empty and goes through the checks above alone.
  if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->toPlainText(), text);
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
}

void TForm1Test::logoIsDrawnUnscaledAndCut() {
  auto* image = Child<QLabel>("Image1");
  QVERIFY(image != nullptr);
  // QImage comparison also fails when only the pixel formats differ, so both pictures are brought
  // to RGB32 first.
  const QImage logo = image->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(logo.size(), QSize(132, 61));
  // On screen: the logo's top 57 rows at the box's top-left corner, pixel for pixel.
  const QImage shown = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(shown.size(), QSize(137, 57));
  // The logo is 132 by 61 and its box 137 by 57: the bottom 4 rows are cut off, and the 5 columns
  // right of the logo are left out of the comparison. A logo scaled to fit the box would differ
  // within the part compared.
  QCOMPARE(shown.copy(0, 0, 132, 57), logo.copy(0, 0, 132, 57));
}

// The logo and each size of the window icon, pixel for pixel as the committed JPEG and PNG files
// decode, whatever form the program keeps them in.
void TForm1Test::picturesAreTheCommittedOnes_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QByteArray>("format");
  QTest::addColumn<int>("size");  // 0: the logo
  QTest::newRow("logo") << "logo.jpg" << QByteArray("jpg") << 0;
  // arg() replaces both occurrences of %1, so size 16 gives
  // icons/hicolor/16x16/apps/talvor-ktr.png. The 128 pixel picture lies outside that folder tree
  // and gets a row of its own below.
  for (int size : {16, 24, 32, 48})
    QTest::addRow("icon %d", size) << QString("icons/hicolor/%1x%1/apps/talvor-ktr.png").arg(size)
                                   << QByteArray("png") << size;
  QTest::newRow("icon 128") << "talvor-ktr.png" << QByteArray("png") << 128;
}

// Every size of the window icon goes to the X server before the window is mapped: the sizes
// title bars, task bars and switchers draw, and nothing larger, which only delays the window.
void TForm1Test::windowIconHasTheDrawnSizesOnly() {
  const QList<QSize> expected{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {128, 128}};
  QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  // The order in which an icon lists its sizes is not relied on. Sorting by width is enough, as
  // the expected sizes all have different widths.
  std::sort(sizes.begin(), sizes.end(),
            [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
  QCOMPARE(sizes, expected);
}

void TForm1Test::picturesAreTheCommittedOnes() {
  QFETCH(QString, file);
  QFETCH(QByteArray, format);
  QFETCH(int, size);
  QImageReader reader(KTR_RESOURCES_DIR "/" + file, format);
  const QImage committed = reader.read();
  QVERIFY2(!committed.isNull(), qPrintable(reader.errorString()));
  QImage shown;
  if (size == 0) {
    shown = Child<QLabel>("Image1")->pixmap().toImage();
  } else {
    // The size has to be among the available ones before the pixmap is taken, because QIcon would
    // otherwise answer with another size scaled down and the comparison would test the scaling.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    shown = icon.pixmap(QSize(size, size)).toImage();
  }
  QCOMPARE(shown.size(), committed.size());
  // Compared before the conversions below, which give both pictures an alpha channel and would
  // hide a difference here.
  QCOMPARE(shown.hasAlphaChannel(), committed.hasAlphaChannel());
  // A pixmap with transparency holds its colours multiplied by alpha, which loses precision, so
  // the committed picture takes the same way there and back. Red 101 at alpha 128, for example, is
  // held as 51 and comes back as 102; compared directly, 101 and 102 would fail.
  QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
           committed.convertToFormat(QImage::Format_ARGB32_Premultiplied)
               .convertToFormat(QImage::Format_ARGB32));
}

// The menu bar's overflow button, never shown with one item, still gets the style's own icon.
void TForm1Test::menuOverflowIconIsTheStyles() {
  const auto* menu = Window()->findChild<QMenuBar*>("MainMenu1");
  QVERIFY(menu != nullptr);
  // The button is Qt's own child of the menu bar, found by the object name Qt gives it. It exists
  // even while the items fit and it stays hidden.
  const auto* overflow = menu->findChild<QToolButton*>("qt_menubar_ext_button");
  QVERIFY(overflow != nullptr);
  const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  QVERIFY(style != nullptr && style->baseStyle() != nullptr);
  // Asked of the base style beneath the application's proxy style. The proxy's answer would not do
  // as a reference, since the proxy may be what supplies the button's icon.
  const QIcon own = style->baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
  QVERIFY(!own.isNull());
  QCOMPARE(overflow->icon().availableSizes(), own.availableSizes());
  // QIcon has no comparison of its own, so the icons are compared picture by picture at each size
  // that the style offers.
  for (const QSize& size : own.availableSizes())
    QCOMPARE(overflow->icon().pixmap(size).toImage(), own.pixmap(size).toImage());
}

void TForm1Test::focusOrder() {
  Window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(Window()));
  // Starting from Button1, three Tab presses have to visit memo1 and Button3 and then return to
  // Button1. Closing the circle shows that no further widget takes the focus in between.
  Child<QPushButton>("Button1")->setFocus();
  const char* const order[] = {"memo1", "Button3", "Button1"};
  for (const char* name : order) {
    // The key goes to whichever widget has the focus at that moment, so each press continues from
    // where the last one led.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != nullptr);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString(name));
  }
}

void TForm1Test::screenReaderNames_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QAccessible::Role>("role");
  QTest::addColumn<QString>("spoken");
  QTest::newRow("Button1") << "Button1" << QAccessible::Button << "Открыть";
  QTest::newRow("memo1") << "memo1" << QAccessible::EditableText
                         << "Открытая прошивка: путь к файлу и тип блока";
  QTest::newRow("Button3") << "Button3" << QAccessible::Button << "Распаковать";
  QTest::newRow("Image1") << "Image1" << QAccessible::Graphic << "Логотип Talvor-KTR";
}

// What a screen reader says of each control: a picture and a report area have no text of their
// own that would name them.
void TForm1Test::screenReaderNames() {
  QFETCH(QString, name);
  QFETCH(QAccessible::Role, role);
  QFETCH(QString, spoken);
  QWidget* control = Child<QWidget>(qPrintable(name));
  QVERIFY(control != nullptr);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
  QVERIFY(accessible != nullptr);
  QCOMPARE(accessible->role(), role);
  QCOMPARE(accessible->text(QAccessible::Name), spoken);
}

void TForm1Test::aboutBox() {
  BoxSeen about;
  ModalScript script({AcceptBox(&about)});
  auto* menu = Window()->findChild<QMenuBar*>("MainMenu1");
  auto* item = Window()->findChild<QAction*>("N1");
  // The item joins the bar as the window is first painted.
  QTRY_VERIFY(item != nullptr && !menu->actionGeometry(item).isEmpty());
  // The click lands in the middle of the item's rectangle, which is why the wait above insists
  // that the rectangle is not empty: the centre of an empty one would miss the item.
  script.Run(
      [&] { QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center()); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(about.text, QString("Talvor-KTR\n\nBosch ME17.9.11(13)\nSiemens Sim2K 24x\n"
                               "Siemens Simk41-43\nSiemens Sim2K 141-341\nBosch M(G)7.9.8\n\n"
                               "V " KTR_VERSION));
  QCOMPARE(about.title, QString("Talvor-KTR"));
  QCOMPARE(about.icon, QMessageBox::Information);
  // The about box belongs to the window, unlike the done box, which openThenUnpackWritesImage
  // expects to have no parent.
  QCOMPARE(about.parent, Window());
}

void TForm1Test::menuReachedFromTheKeyboard_data() {
  QTest::addColumn<int>("key");
  QTest::newRow("Alt") << int(Qt::Key_Alt);
  QTest::newRow("F10") << int(Qt::Key_F10);
}

// Alt or F10 takes the focus to the "?" item and shows it highlighted, Enter runs it, and the focus
// comes back; with Escape instead the bar lets go with nothing run, as on Windows.
void TForm1Test::menuReachedFromTheKeyboard() {
  QFETCH(int, key);
  auto* menu = Window()->findChild<QMenuBar*>("MainMenu1");
  auto* item = Window()->findChild<QAction*>("N1");
  QTRY_VERIFY(item != nullptr && !menu->actionGeometry(item).isEmpty());
  Window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(Window()));
  auto* button = Child<QPushButton>("Button1");
  button->setFocus();
  const QRect itemPlace = menu->actionGeometry(item);
  // Taken before the key is pressed, as the picture of the untouched item that the highlighted one
  // must differ from.
  const QImage idle = menu->grab(itemPlace).toImage();

  QTest::keyClick(button, Qt::Key(key));
  QVERIFY(menu->hasFocus());
  QCOMPARE(menu->activeAction(), item);
  const QImage reached = menu->grab(itemPlace).toImage();
  QVERIFY2(reached != idle, "the reached item looks as it does untouched");
  // The row's tag is part of the file name, so the Alt and F10 pictures do not overwrite each
  // other.
  QVERIFY(reached.save(KTR_SCREENSHOT_DIR "/talvor-ktr-menu-" + QString(QTest::currentDataTag()) +
                       ".png"));

  // Escape has to give the focus back to the button, which is also the state the second pass below
  // starts from.
  QTest::keyClick(menu, Qt::Key_Escape);
  QCOMPARE(QApplication::focusWidget(), button);
  QVERIFY(menu->activeAction() == nullptr);

  BoxSeen about;
  ModalScript script({AcceptBox(&about)});
  script.Run([&] {
    QTest::keyClick(button, Qt::Key(key));
    // The focus has moved by now, so the receiver of Return is looked up here, after the first key
    // has done its work.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(about.title, QString("Talvor-KTR"));
  // The window's own focus, which it has again when it is next active.
  QCOMPARE(Window()->focusWidget(), button);
}

void TForm1Test::openThenUnpackWritesImage() {
  DialogSeen open;
  Open(good_, &open);
  QVERIFY(open.shown);
  QCOMPARE(open.objectName, QString("OpenDialog1"));
  QCOMPARE(open.parent, Window());
  QCOMPARE(open.acceptMode, QFileDialog::AcceptOpen);
  // "*.*" lists every file, as on Windows.
  QCOMPARE(open.nameFilters, QStringList({"Файлы прошивок (*.bin)", "все файлы (*)"}));
  // The filter box shows only the description, "Файлы прошивок", and leaves out the "(*.bin)" that
  // the filter itself carries.
  QCOMPARE(open.shownNameFilter, QString("Файлы прошивок"));
  QVERIFY(!open.showsPatterns);
  QVERIFY(open.sizeGrip);
  QCOMPARE(Report(), good_ + "\n" + kKind2Label);

  DialogSeen save;
  BoxSeen done;
  // Typed without an extension on purpose: with the default suffix "bin" the image has to end up
  // in image.bin, and no file named plain image may appear.
  const QString typed = dir_->filePath("image");
  ModalScript script({FileDialog(typed, &save), AcceptBox(&done)});
  script.Run([&] { Click("Button3"); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(save.objectName, QString("SaveDialog1"));
  QCOMPARE(save.acceptMode, QFileDialog::AcceptSave);
  QCOMPARE(save.nameFilters, QStringList({"файлы прошивок (*bin)"}));
  QCOMPARE(save.defaultSuffix, QString("bin"));
  // The dialog does not ask before replacing a file; cancelledSaveKeepsFirmware checks that an
  // existing one is really replaced.
  QVERIFY(!save.confirmsOverwrite);

  QVERIFY(!QFileInfo::exists(typed));
  QVERIFY(ReadAll(PathOf(typed + ".bin")) == ExpectedImage(kKind2, goodBytes_));
  QCOMPARE(done.text, kKind2Done);
  QCOMPARE(done.title, QString());
  QCOMPARE(done.icon, QMessageBox::Information);
  QCOMPARE(done.parent, nullptr);
  // A successful unpack clears the report together with the loaded dump; unpackTwiceAfterOneOpen
  // shows that a second one needs a new open.
  QCOMPARE(Report(), QString());
}

// The open dialog, in a folder with a kind 1 dump (928 KiB): every column of its list holds its
// header and its texts whole, side by side in view, and its labels are those of Qt's catalogue for
// the desktop's language (run as well with LANG=ru_RU.UTF-8).
void TForm1Test::fileDialogFitsAndSpeaksTheDesktopsLanguage() {
  const QString dump = dir_->filePath("me17.bin");
  WriteAll(PathOf(dump), RandomBytes(kKinds[0].inputSize, 1));
  // The open dialog starts from the file last named in it, so this brings it up in the test's
  // folder with the dump in its list.
  form_->OpenDialog1.SetFileName(dump.toStdString());

  QTranslator catalogue;
  // Qt's source texts are English, so an English or C desktop needs no catalogue. For any other
  // language a missing catalogue fails the test, since there would be nothing to compare the
  // labels with.
  const bool english = QLocale::system().language() == QLocale::English ||
                       QLocale::system().language() == QLocale::C;
  const bool loaded = catalogue.load(QLocale::system(), "qtbase", "_",
                                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  QVERIFY2(english || loaded, "no Qt catalogue for the desktop's language");
  // Falls back to the source text when no catalogue is loaded or it has no entry, which is also
  // what Qt itself shows then.
  const auto inCatalogue = [&](const char* context, const char* text) {
    const QString translated = loaded ? catalogue.translate(context, text) : QString();
    return translated.isEmpty() ? QString(text) : translated;
  };

  // The findings are carried out of the dialog's step and checked after the dialog has closed,
  // with all cut columns together in one message.
  QStringList cut;
  QString nameLabel;
  QString lookIn;
  bool listed = false;
  ModalScript script({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return;
    auto* view = dialog->findChild<QTreeView*>("treeView");
    // The file system model fills its rows from another thread, so the list can still be empty
    // when the dialog appears. Measuring it then would pass without a single text having been
    // looked at.
    listed = view != nullptr &&
             QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; });
    if (listed) {
      QHeaderView* header = view->header();
      const int row = 0;
      // A cell's text stands between two margins of the style's focus frame.
      const int margins =
          2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
      const auto needs = [&](int column) {
        int widest = 0;
        if (column > 0)  // the name column has room for long names to be cut as Qt does
          for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            widest = std::max(
                widest, view->fontMetrics().horizontalAdvance(
                            view->model()->index(r, column, view->rootIndex()).data().toString()) +
                            margins);
        return widest;
      };
      for (int column = 0; column < header->count(); ++column) {
        const QString text = view->model()->index(row, column, view->rootIndex()).data().toString();
        // Where the column ends, in the viewport's coordinates. A column that starts at 300 and is
        // 80 wide ends at 380; in a viewport 370 wide it is reported as cut, even if its texts fit
        // the 80 pixels.
        const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
        if (needs(column) > header->sectionSize(column) ||
            header->sectionSizeHint(column) > header->sectionSize(column) ||
            right > view->viewport()->width())
          cut << QString(
                     "column %1 (\"%2\", %3 px wide, needs %4; header needs %5; ends at %6 of %7)")
                     .arg(column)
                     .arg(text)
                     .arg(header->sectionSize(column))
                     .arg(needs(column))
                     .arg(header->sectionSizeHint(column))
                     .arg(right)
                     .arg(view->viewport()->width());
      }
      qInfo() << "dialog" << dialog->size() << "size column:"
              << view->model()->index(row, 1, view->rootIndex()).data().toString();
      QVERIFY(dialog->grab().save(KTR_SCREENSHOT_DIR "/talvor-ktr-open-dialog-" +
                                  QLocale::system().name() + ".png"));
    }
    if (auto* label = dialog->findChild<QLabel*>("fileNameLabel")) nameLabel = label->text();
    if (auto* label = dialog->findChild<QLabel*>("lookInLabel")) lookIn = label->text();
    // Closes the dialog without choosing a file, so nothing is loaded and the script needs no step
    // for a further box.
    dialog->reject();
  }});
  script.Run([&] { Click("Button1"); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QVERIFY(listed);
  QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
  QCOMPARE(nameLabel, inCatalogue("QFileDialog", "File &name:"));
  QCOMPARE(lookIn, inCatalogue("QFileDialog", "Look in:"));
}

void TForm1Test::unpackBeforeOpenWarnsWithoutDialog() {
  BoxSeen warning;
  // The only step is the warning box; there is none for a save dialog, as the check for a loaded
  // dump has to come before the user is asked for a name.
  ModalScript script({AcceptBox(&warning)});
  script.Run([&] { Click("Button3"); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(warning.text, kNothingLoaded);
  QCOMPARE(warning.title, kError);
  QCOMPARE(warning.icon, QMessageBox::Warning);
  QCOMPARE(warning.parent, Window());
}

void TForm1Test::unpackTwiceAfterOneOpen() {
  Open(good_);
  UnpackTo(dir_->filePath("first.bin"));

  BoxSeen warning;
  ModalScript second({AcceptBox(&warning)});
  // Nothing has been opened since the first unpack, so this click has to meet the same warning as
  // in a form just started.
  second.Run([&] { Click("Button3"); });
  QVERIFY2(second.Finished(), qPrintable(second.Report()));
  QCOMPARE(warning.text, kNothingLoaded);
  QCOMPARE(warning.parent, Window());
}

void TForm1Test::cancelledSaveKeepsFirmware() {
  Open(good_);
  // An older file stands at the target; it is replaced without a question.
  const QString target = dir_->filePath("out.bin");
  const std::string older = "older contents";
  // The older contents differ from the image in both length and bytes, so the comparison at the
  // end cannot succeed on a file left as it was.
  WriteAll(PathOf(target), Bytes(older.begin(), older.end()));

  DialogSeen cancelled;
  ModalScript cancel({CancelDialog(&cancelled)});
  cancel.Run([&] { Click("Button3"); });
  QVERIFY2(cancel.Finished(), qPrintable(cancel.Report()));
  QVERIFY(cancelled.shown);
  // Cancelling leaves the report as it was, and the save below works without another open, so the
  // dump itself is still held too.
  QCOMPARE(Report(), good_ + "\n" + kKind2Label);

  DialogSeen again;
  BoxSeen done;
  ModalScript save({FileDialog(target, &again), AcceptBox(&done)});
  save.Run([&] { Click("Button3"); });
  QVERIFY2(save.Finished(), qPrintable(save.Report()));
  QVERIFY(again.shown);
  QCOMPARE(done.text, kKind2Done);
  QVERIFY(ReadAll(PathOf(target)) == ExpectedImage(kKind2, goodBytes_));

  // The save dialog starts from the name last chosen in it.
  Open(good_);
  // The dump had to be loaded again above because the successful save used it up; without one,
  // Button3 would show the warning and no dialog.
  ModalScript third({CancelDialog(&again)});
  third.Run([&] { Click("Button3"); });
  QVERIFY2(third.Finished(), qPrintable(third.Report()));
  QCOMPARE(again.selectedFiles, QStringList({target}));
  QCOMPARE(again.directory, dir_->path());
}

void TForm1Test::wrongSizeAfterGoodLoadKeepsFirstFile() {
  Open(good_);
  const QString wrong = dir_->filePath("wrong.bin");
  // One byte short of the size accepted, so the refusal comes from the exact length and not from a
  // file that is plainly too small.
  WriteAll(PathOf(wrong), RandomBytes(kKind2.inputSize - 1, 7));

  DialogSeen second;
  BoxSeen warning;
  ModalScript script({FileDialog(wrong, &second), AcceptBox(&warning)});
  script.Run([&] { Click("Button1"); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  // The open dialog started from the file opened before.
  QCOMPARE(second.selectedFiles, QStringList({good_}));
  QCOMPARE(second.directory, dir_->path());
  QCOMPARE(warning.text, kWrongSize);
  QCOMPARE(warning.title, kError);
  QCOMPARE(warning.icon, QMessageBox::Warning);
  QCOMPARE(warning.parent, nullptr);
  QCOMPARE(Report(), QString());

  // The report is empty now, yet the first dump is still loaded. UnpackTo compares with the image
  // of goodBytes_, so this also shows that nothing of the refused file took its place.
  UnpackTo(dir_->filePath("out.bin"));
}

void TForm1Test::namesAreShownAsTheyCannotLie_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("shown");
  // A name that breaks lines would show another unit under its own path.
  QTest::newRow("line breaks") << "dump\nBosch ME(G)17.9.11(13)...\n\n\n\n.bin"
                               << "dump\\x0ABosch ME(G)17.9.11(13)...\\x0A\\x0A\\x0A\\x0A.bin";
  // U+202E would show ...gnp.bin as ...nib.png.
  QTest::newRow("right-to-left override") << "ecafretni\u202Egnp.bin"
                                          << "ecafretni\\u202Egnp.bin";
  // A zero-width space would let another file pass for dump.bin.
  QTest::newRow("zero-width space") << "dump\u200B.bin"
                                    << "dump\\u200B.bin";
  // The counter-case: letters outside ASCII are harmless and have to stay readable, not be written
  // out as codes.
  QTest::newRow("an ordinary Cyrillic name") << "прошивка.bin"
                                             << "прошивка.bin";
}

// The report area's first line is the path, with what could make it lie written out, and the
// unit's label is the second line whatever the name.
void TForm1Test::namesAreShownAsTheyCannotLie() {
  QFETCH(QString, name);
  QFETCH(QString, shown);
  const QString path = dir_->filePath(name);
  // The file on disk bears the raw name. Only the report writes it out, so opening the file still
  // has to work with the name as given.
  WriteAll(PathOf(path), goodBytes_);
  Open(path);
  QCOMPARE(Report(), dir_->filePath(shown) + "\n" + kKind2Label);
  UnpackTo(dir_->filePath("image.bin"));
}

// A path that wraps over more lines than the report area holds: each line it shows is shown
// whole, within the area's place on the form, and no fewer than three of them.
void TForm1Test::reportShowsWholeLinesOnly() {
  QString folder = dir_->path();
  // Each folder name is 25 characters twice over, 49 once trimmed; with the slash, four levels add
  // 200 characters to the path. Several folders are used because common Linux file systems limit a
  // single name to 255 bytes and a Cyrillic letter takes two in UTF-8.
  for (int i = 0; i < 4; ++i) {
    folder += "/" + QString("папка с длинным именем %1 ").arg(i).repeated(2).trimmed();
    QVERIFY(QDir().mkpath(folder));
  }
  const QString path = folder + "/sim2k.bin";
  WriteAll(PathOf(path), goodBytes_);
  Open(path);
  QCOMPARE(Report(), path + "\n" + kKind2Label);

  auto* memo = Child<QPlainTextEdit>("memo1");
  QCOMPARE(memo->geometry(), QRect(16, 64, 449, 49));
  // The part of the memo in which text can be seen, in the memo's own coordinates.
  const QRect viewport = memo->viewport()->geometry().intersected(memo->contentsRect());
  int whole = 0;
  int cut = 0;
  // The path and the label are a block each, and a wrapped block has several layout lines, so
  // every line is measured on its own.
  for (QTextBlock block = memo->document()->firstBlock(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      QTextCursor cursor(block);
      // With the cursor at the start of a wrapped line, cursorRect gives that line's place as
      // currently scrolled. It is relative to the viewport and is then moved into the memo's
      // coordinates, where the visible part is given as well.
      cursor.setPosition(block.position() + layout->lineAt(i).textStart());
      const QRect line = memo->cursorRect(cursor).translated(memo->viewport()->pos());
      // bottom() is the last visible row. If that is 46, a line from 47 on is out of sight and not
      // counted, one from 33 to 45 is whole, and one from 40 to 52 is cut.
      if (line.top() >= viewport.bottom() + 1) continue;
      if (line.bottom() <= viewport.bottom())
        ++whole;
      else
        ++cut;
    }
  }
  qInfo() << "lines shown whole:" << whole << "cut:" << cut << "viewport" << viewport;
  QCOMPARE(cut, 0);
  QVERIFY2(whole >= 3, qPrintable(QString::number(whole)));
}

void TForm1Test::missingFileShowsErrorBox() {
  Open(good_);
  BoxSeen error;
  ModalScript script({FileDialog(dir_->filePath("missing.bin")), AcceptBox(&error)});
  script.Run([&] { Click("Button1"); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(error.text, QString("File not found."));
  QCOMPARE(error.title, kTitle);
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(error.parent, nullptr);
  QVERIFY(error.applicationModal);
  // A file that cannot be read leaves the report standing, unlike one of the wrong size, which
  // empties it.
  QCOMPARE(Report(), good_ + "\n" + kKind2Label);
}

void TForm1Test::failedWriteKeepsFirmware() {
  Open(good_);
  BoxSeen error;
  // The folder is never created, so the write fails although the dump is good and the dialog was
  // accepted.
  const QString unreachable = dir_->filePath("no-such-folder/out.bin");
  ModalScript failing({FileDialog(unreachable), AcceptBox(&error)});
  failing.Run([&] { Click("Button3"); });
  QVERIFY2(failing.Finished(), qPrintable(failing.Report()));
  // Said for what it is, rather than as a missing file.
  QCOMPARE(error.text, QString("The folder does not exist."));
  QCOMPARE(error.title, kTitle);
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(Report(), good_ + "\n" + kKind2Label);

  // The same dump goes to a place that can be written, without being opened again: a failed write
  // must not use it up as a successful one does.
  UnpackTo(dir_->filePath("out.bin"));
}

namespace {

// The caller owns the result. Drag and drop events keep only a pointer to it, so it has to outlive
// every event that it is sent with.
QMimeData* FileDrop(const QStringList& paths) {
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime->setUrls(urls);
  return mime;
}

// Offers mime to the window as a drag entering it; whether the window takes it.
bool DragEnter(QWidget* window, const QMimeData* mime) {
  QDragEnterEvent enter(window->rect().center(), Qt::CopyAction, mime, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  // A drag event starts out ignored, so this is true only if the window has accepted it.
  return enter.isAccepted();
}

// Sent without regard to what DragEnter returned, which lets dropRefused check that even a drop on
// a window that refused the drag changes nothing.
void Drop(QWidget* window, const QMimeData* mime) {
  QDropEvent drop(window->rect().center(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
}

}  // namespace

void TForm1Test::dropOneFile_data() {
  QTest::addColumn<QString>("file");  // in the test's folder
  QTest::addColumn<bool>("loads");
  QTest::addColumn<QString>("boxText");
  QTest::addColumn<QString>("boxTitle");
  QTest::addColumn<int>("boxIcon");
  // No box is expected in this row; the empty texts and the icon 0 are what a BoxSeen that was
  // never filled in has to compare equal to.
  QTest::newRow("firmware") << "sim2k.bin" << true << ""
                            << "" << 0;
  QTest::newRow("wrong size") << "wrong.bin" << false << kWrongSize << kError
                              << int(QMessageBox::Warning);
  QTest::newRow("missing") << "missing.bin" << false << "File not found." << kTitle
                           << int(QMessageBox::Critical);
}

void TForm1Test::dropOneFile() {
  QFETCH(QString, file);
  QFETCH(bool, loads);
  QFETCH(QString, boxText);
  QFETCH(QString, boxTitle);
  QFETCH(int, boxIcon);
  // Of the three names in the table, sim2k.bin comes from init and wrong.bin is written here with
  // just 100 bytes; missing.bin is left out so that opening it fails.
  WriteAll(PathOf(dir_->filePath("wrong.bin")), RandomBytes(100, 3));
  const QString path = dir_->filePath(file);

  std::unique_ptr<QMimeData> mime(FileDrop({path}));
  QVERIFY(DragEnter(Window(), mime.get()));
  BoxSeen box;
  // A row without a box text gets a script without steps, as no modal window is expected when the
  // file loads.
  ModalScript script(boxText.isEmpty() ? std::vector<ModalScript::Step>{}
                                       : std::vector<ModalScript::Step>{AcceptBox(&box)});
  const QString expected = loads ? path + "\n" + kKind2Label : QString();
  script.Run([&] {
    // The wait stays inside Run, so that a box raised after the drop event has returned still
    // finds its step in the script.
    Drop(Window(), mime.get());
    // The file is loaded once the drop has finished.
    QVERIFY(QTest::qWaitFor([&] { return loads ? Report() == expected : box.shown; }));
    QVERIFY(AwaitQueuedWork());
  });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  QCOMPARE(Report(), expected);
  QCOMPARE(box.text, boxText);
  QCOMPARE(box.title, boxTitle);
  QCOMPARE(int(box.icon), boxIcon);

  if (loads) {
    // A dropped dump has to be as usable as one chosen in the dialog, not merely named in the
    // report.
    UnpackTo(dir_->filePath("out.bin"));
  }
}

void TForm1Test::dropRefused_data() {
  QTest::addColumn<QList<QUrl>>("urls");
  QTest::addColumn<QString>("text");
  // Built in the test itself, where the folder is known.
  QTest::newRow("two files") << QList<QUrl>{QUrl("file:sim2k.bin"), QUrl("file:other.bin")} << "";
  // The empty path resolves to the test's folder itself, which exists, so it is refused for being
  // a folder.
  QTest::newRow("a folder") << QList<QUrl>{QUrl("file:")} << "";
  QTest::newRow("not a local file") << QList<QUrl>{QUrl("https://example.com/sim2k.bin")} << "";
  QTest::newRow("text only") << QList<QUrl>{} << "sim2k.bin";
}

void TForm1Test::dropRefused() {
  QFETCH(QList<QUrl>, urls);
  QFETCH(QString, text);
  // Both files of the first row exist and hold a good dump, so only their number can be the reason
  // for the refusal.
  WriteAll(PathOf(dir_->filePath("other.bin")), goodBytes_);
  Open(good_);

  QMimeData mime;
  QList<QUrl> resolved;
  for (const QUrl& url : urls)
    resolved << (url.scheme() == "file" ? QUrl::fromLocalFile(dir_->filePath(url.path())) : url);
  // The text-only row sets no URLs at all, so the window is offered a file's path as plain text,
  // which is not a dropped file.
  if (!resolved.isEmpty()) mime.setUrls(resolved);
  if (!text.isEmpty()) mime.setText(dir_->filePath(text));

  QVERIFY(!DragEnter(Window(), &mime));
  ModalScript script;
  script.Run([&] {
    Drop(Window(), &mime);
    // dropOneFile shows that loading starts only after the drop has finished, so checking at once
    // would miss a load still on its way.
    QVERIFY(AwaitQueuedWork());
  });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
  // The dump opened before is still the one reported, so the refused drop has neither replaced nor
  // cleared it.
  QCOMPARE(Report(), good_ + "\n" + kKind2Label);
}

// Stands in for QTEST_MAIN, which would create a plain QApplication, so that the tests run under
// the toolkit's own application object. It has to exist before the first widget and is destroyed
// after the test object.
int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TForm1Test test;
  return QTest::qExec(&test, argc, argv);
}

#include "Unit1_test.moc"
