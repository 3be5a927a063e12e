#include "toolkit/application.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QIconEngine>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QSettings>
#include <QStyle>
#include <QTranslator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "decoded_picture.h"
#include "qt_toolkit.h"
#include "toolkit/form.h"

namespace {

TApplication* current = nullptr;
std::jthread* fontConfigurationReading = nullptr;  // the current application's

// The last line of defence: a failure in an event that did not pass through RunHandler.
class TQtApplication : public QApplication {
 public:
  TQtApplication(int& argc, char** argv, TApplication& owner)
      : QApplication(argc, argv), owner_(owner) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      owner_.ShowException(std::current_exception());
      return false;
    }
  }

 private:
  TApplication& owner_;
};

// A standard icon that the style is asked for only when it is first drawn or measured.
class TDeferredStandardIcon : public QIconEngine {
 public:
  TDeferredStandardIcon(const QStyle& style, QStyle::StandardPixmap which)
      : style_(&style), which_(which) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  bool isNull() override { return Icon().isNull(); }
  QIconEngine* clone() const override { return new TDeferredStandardIcon(*this); }

 private:
  QIcon& Icon() {
    if (!loaded_ && style_ != nullptr) icon_ = style_->standardIcon(which_);
    loaded_ = true;
    return icon_;
  }

  QPointer<const QStyle> style_;
  QStyle::StandardPixmap which_;
  bool loaded_ = false;
  QIcon icon_;
};

// The desktop's style, except that a menu bar's overflow button gets its icon only when it is
// drawn, which with one menu item it never is. Qt reads that icon from a PNG file as the menu bar
// is made, and reading a file of an unnamed format loads every image plugin to ask it first.
class TStartupStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton && option == nullptr)
      return QIcon(new TDeferredStandardIcon(*baseStyle(), which));
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

// Fontconfig reads its configuration, dozens of XML files, when the first font is looked for,
// which the window does as it is first painted. Read on a thread of its own from the start, it
// overlaps Qt's loading of its plugins, connecting to the display and mapping the window; Qt then
// finds it read (AwaitFontConfiguration). Without a thread to spare, Qt reads it itself.
std::jthread ReadFontConfiguration() {
  try {
    return std::jthread([] { FcInit(); });
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

struct TApplication::Impl {
  Impl(const char* executable, TApplication& owner)
      : fontConfiguration(ReadFontConfiguration()),
        program(executable),
        argv{program.data(), nullptr},
        app(argc, argv, owner) {}

  std::jthread fontConfiguration;
  // Qt keeps references to these for the application's lifetime.
  std::string program;
  int argc = 1;
  char* argv[2];
  TQtApplication app;
  QTranslator translator;
};

TApplication::TApplication(int argc, char** argv) {
  if (current != nullptr) throw std::logic_error("only one application may exist");
  impl_ = std::make_unique<Impl>(argc > 0 ? argv[0] : "", *this);
  current = this;
  fontConfigurationReading = &impl_->fontConfiguration;
  title_ = ApplicationTitleFromPath(
      QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());

  // The window's font is a Windows bitmap font; these look closest where it is missing.
  QFont::insertSubstitutions("MS Sans Serif",
                             {"Microsoft Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"});
  // The dialogs' own texts in the user's language, as the system would show them.
  if (impl_->translator.load(QLocale::system(), "qtbase", "_",
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&impl_->translator);
  // The icon drawn at each size a title bar, task bar or window switcher shows it at, so that none
  // is blurred down from another. The window hands every size to the X server before it is mapped,
  // so the largest is 128 pixels: a 256-pixel one alone was 256 KB, sent before the window could
  // appear. Desktops that draw larger take the installed theme's icon through the desktop entry.
  // The build has decoded the PNG files: decoding them here was a noticeable part of the start. A
  // program that has no icon compiled in (the toolkit's own tests) goes without.
  QIcon icon;
  for (const char* name : {"MAINICON", "MAINICON-16", "MAINICON-24", "MAINICON-32", "MAINICON-48"})
    if (QFile::exists(QString(":/") + name))
      icon.addPixmap(QPixmap::fromImage(toolkit_qt::DecodedPictureResource(name)));
  QApplication::setWindowIcon(icon);
  // The desktop entry that desktops match the window to: on X11 the window's class, taken from the
  // program's name, already is; on Wayland this is the window's application id.
  QGuiApplication::setDesktopFileName("talvor-ktr");

  // The style takes the application's own as its base and draws exactly as it does.
  QApplication::setStyle(new TStartupStyle(QApplication::style()));

  // The menu bar stays in the window on every desktop, where the window's fixed layout puts it,
  // rather than going to a desktop's global menu; nor is the desktop asked over D-Bus whether it
  // has one, which the start would wait for.
  QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);

  // Qt's own dialogs everywhere: a desktop's dialogs (GTK, KDE) refuse a typed name that does not
  // exist in an open dialog and keep a list of recently used files on disk.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // The program keeps nothing between runs, but Qt's file dialog stores its history and last folder
  // in QSettings and reads them back at the next start. /dev/null is no folder, so every settings
  // file lies under one that cannot exist: nothing is read and nothing can be written.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, "/dev/null");
}

TApplication::~TApplication() {
  fontConfigurationReading = nullptr;
  current = nullptr;
}

void toolkit_qt::AwaitFontConfiguration() {
  if (fontConfigurationReading != nullptr && fontConfigurationReading->joinable())
    fontConfigurationReading->join();
}

TApplication& TApplication::Current() {
  if (current == nullptr) throw std::logic_error("no application is running");
  return *current;
}

int TApplication::Run(TForm& mainForm) {
  mainForm.Show();
  return QApplication::exec();
}

void TApplication::ShowMessageBox(std::string_view text, std::string_view caption,
                                  TMessageBoxIcon icon) {
  // Qt has no window of the application itself, so the box stands on its own.
  ::ShowMessageBox(nullptr, text, caption, icon);
}

std::string ApplicationTitleFromPath(std::string_view executablePath) {
  QString name =
      QFileInfo(QFile::decodeName(QByteArray(executablePath.data(),
                                             static_cast<qsizetype>(executablePath.size()))))
          .fileName();
  name.truncate(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name.toStdString();
}
