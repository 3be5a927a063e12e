#pragma once

// Drives the modal dialogs and message boxes a click opens: a short repeating timer finds each
// new modal widget and hands it to the next step, which reads it and closes it. A modal that no
// step expects, or that a step leaves open, is closed by the script and reported, so a test
// fails instead of hanging.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

class ModalScript {
 public:
  using Step = std::function<void(QWidget* modal)>;

  explicit ModalScript(std::vector<Step> steps = {}) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  }

  // Watches for modals only while action runs, so that a script never meets another's modals.
  void Run(const std::function<void()>& action) {
    timer_.start(10);
    action();
    timer_.stop();
  }

  // Every step ran and nothing else was shown.
  bool Finished() const { return next_ == steps_.size() && problems_.isEmpty(); }
  QString Report() const {
    return QString("%1 of %2 steps ran; %3")
        .arg(next_)
        .arg(steps_.size())
        .arg(problems_.isEmpty() ? "no problems" : problems_.join("; "));
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal == current_) {
      // A step that did not close its modal would otherwise leave the test waiting forever.
      if (++stuckPolls_ > 200) Close(modal, "a step left " + Describe(modal) + " open");
      return;
    }
    current_ = modal;
    stuckPolls_ = 0;
    if (next_ < steps_.size())
      steps_[next_++](modal);
    else
      Close(modal, "unexpected " + Describe(modal));
  }

  void Close(QWidget* modal, const QString& problem) {
    problems_ << problem;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }

  static QString Describe(QWidget* modal) {
    QString text = modal->metaObject()->className();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text += " \"" + box->text() + "\"";
    return text;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QStringList problems_;
  QPointer<QWidget> current_;
  int stuckPolls_ = 0;
  QTimer timer_;
};

// What a message box showed.
struct BoxSeen {
  bool shown = false;
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* parent = nullptr;
  bool applicationModal = false;
};

inline ModalScript::Step AcceptBox(BoxSeen* seen) {
  return [seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return;  // left open: the script reports it
    seen->shown = true;
    seen->text = box->text();
    seen->title = box->windowTitle();
    seen->icon = box->icon();
    seen->parent = box->parentWidget();
    seen->applicationModal = box->windowModality() == Qt::ApplicationModal;
    box->button(QMessageBox::Ok)->click();
  };
}

// What a file dialog looked like when it opened.
struct DialogSeen {
  bool shown = false;
  QString objectName;
  QWidget* parent = nullptr;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
  QStringList nameFilters;
  // The file-type box as the user reads it; what selectedNameFilter() returns for it differs
  // between Qt releases (the name alone in 6.4, the name and its patterns in 6.8).
  QString shownNameFilter;
  QString defaultSuffix;
  QString directory;
  QStringList selectedFiles;
  bool confirmsOverwrite = true;
  bool showsPatterns = true;
  bool sizeGrip = false;
};

// Records the file dialog, then types name into it and accepts, or cancels when name is null.
inline ModalScript::Step FileDialog(const QString& name, DialogSeen* seen = nullptr) {
  return [name, seen](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return;
    if (seen != nullptr) {
      seen->shown = true;
      seen->objectName = dialog->objectName();
      seen->parent = dialog->parentWidget();
      seen->acceptMode = dialog->acceptMode();
      seen->nameFilters = dialog->nameFilters();
      if (const auto* types = dialog->findChild<QComboBox*>("fileTypeCombo"))
        seen->shownNameFilter = types->currentText();
      seen->defaultSuffix = dialog->defaultSuffix();
      seen->directory = dialog->directory().absolutePath();
      seen->selectedFiles = dialog->selectedFiles();
      seen->confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      seen->showsPatterns = !dialog->testOption(QFileDialog::HideNameFilterDetails);
      seen->sizeGrip = dialog->isSizeGripEnabled();
    }
    if (name.isNull()) {
      dialog->reject();
      return;
    }
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (edit == nullptr) return;
    // Typed as a user does, into the focused name box, which replaces the name the dialog
    // started with.
    dialog->activateWindow();
    if (!QTest::qWaitForWindowActive(dialog)) return;
    edit->setFocus(Qt::OtherFocusReason);
    edit->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
  };
}

// Returns once every event and zero-time timer queued before the call has been handled, so that a
// test can see that a handler did nothing more without waiting a guessed time. A modal that such a
// handler opens runs the timer below inside its own loop; the script that watches it closes it.
inline bool AwaitQueuedWork() {
  bool reached = false;
  QTimer::singleShot(0, [&reached] { reached = true; });
  return QTest::qWaitFor([&reached] { return reached; });
}

inline ModalScript::Step CancelDialog(DialogSeen* seen = nullptr) {
  return FileDialog(QString(), seen);
}
