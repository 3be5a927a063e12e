#include "toolkit/application.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QSettings>
#include <QTranslator>
#include <stdexcept>
#include <utility>

#include "toolkit/form.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

TApplication* current = nullptr;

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

}  // namespace

struct TApplication::Impl {
  Impl(const char* executable, TApplication& owner)
      : program(executable), argv{program.data(), nullptr}, app(argc, argv, owner) {}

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
  title_ = ApplicationTitleFromPath(
      QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());

  // The window's font is a Windows bitmap font; these look closest where it is missing.
  QFont::insertSubstitutions("MS Sans Serif",
                             {"Microsoft Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"});
  // The dialogs' own texts in the user's language, as the system would show them.
  if (impl_->translator.load(QLocale::system(), "qtbase", "_",
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&impl_->translator);
  // The icon drawn at each size it is shown at, so that none is blurred down from another.
  // Read as PNG, without guessing: a reader that may guess loads every image plugin to ask it,
  // which slows the start noticeably.
  QIcon icon;
  for (const char* name :
       {"MAINICON", "MAINICON-16", "MAINICON-24", "MAINICON-32", "MAINICON-48", "MAINICON-256"}) {
    QImageReader reader(QString(":/") + name, "png");
    reader.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  QApplication::setWindowIcon(icon);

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

TApplication::~TApplication() { current = nullptr; }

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
