#include "toolkit/form.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLayout>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <utility>

#include "qt_toolkit.h"

namespace toolkit_qt {

QFont ToQFont(const TFont& font) {
  QFont qfont(ToQString(font.Name));
  qfont.setStyleHint(QFont::SansSerif);
  qfont.setPixelSize(font.Height);
  return qfont;
}

void TFormWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void TFormWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void TFormWindow::dropEvent(QDropEvent* event) {
  const std::optional<std::string> path = DroppedFile(event->mimeData());
  if (!path) return;
  event->acceptProposedAction();
  // The file is loaded once the drop has finished, so that the program the file came from is not
  // kept waiting while a message box is open.
  QTimer::singleShot(0, this, [this, file = *path] {
    RunHandler([&] {
      if (form_.OnDropFile) form_.OnDropFile(file);
    });
  });
}

std::optional<std::string> TFormWindow::DroppedFile(const QMimeData* mime) const {
  if (!form_.OnDropFile || mime == nullptr || !mime->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString path = urls.front().toLocalFile();
  if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
  return QFile::encodeName(path).toStdString();
}

}  // namespace toolkit_qt

using toolkit_qt::ToQString;

TControl::Impl::Impl(TForm::Impl& owner, std::function<QWidget*()> makeWidget)
    : form(owner), make(std::move(makeWidget)) {
  if (owner.completed)
    Make();
  else
    owner.pendingControls.push_back(this);
}

TControl::Impl::~Impl() {
  std::erase(form.pendingControls, this);
  std::erase(form.tabOrder, this);
  delete widget.data();
}

QWidget& TControl::Impl::Widget() {
  if (make) {
    form.Complete();
    Make();  // in case the form is being completed and has not come to this control yet
  }
  return *widget;
}

void TControl::Impl::Set(std::function<void(QWidget&)> setting) {
  if (make)
    settings.push_back(std::move(setting));
  else if (widget != nullptr)
    setting(*widget);
}

void TControl::Impl::Make() {
  if (!make) return;
  widget = std::exchange(make, nullptr)();
  for (const std::function<void(QWidget&)>& setting : settings) setting(*widget);
  settings.clear();
  // A child made after its window was shown stays hidden until it is shown itself.
  if (widget->parentWidget() != nullptr && widget->parentWidget()->isVisible()) widget->show();
}

TControl::TControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height) {
  impl_->Set([=](QWidget& widget) { widget.setGeometry(left, top, width, height); });
}

void TControl::SetFont(const TFont& font) {
  impl_->Set([qfont = toolkit_qt::ToQFont(font)](QWidget& widget) { widget.setFont(qfont); });
}

void TControl::SetAccessibleName(std::string_view name) {
  impl_->Set([text = ToQString(name)](QWidget& widget) { widget.setAccessibleName(text); });
}

void TForm::Impl::Complete() {
  if (completed) return;
  completed = true;
  toolkit_qt::AwaitFontConfiguration();
  for (TControl::Impl* control : std::exchange(pendingControls, {})) control->Make();
  for (const auto& [bar, action] : std::exchange(pendingItems, {}))
    if (bar != nullptr && action != nullptr) bar->addAction(action);
  ApplyTabOrder();
}

void TForm::Impl::ApplyTabOrder() {
  const TControl::Impl* previous = nullptr;
  for (const TControl::Impl* control : tabOrder) {
    if (previous != nullptr) QWidget::setTabOrder(previous->widget, control->widget);
    previous = control;
  }
}

TForm::TForm(std::string_view name) : impl_(std::make_unique<Impl>()) {
  impl_->window = std::make_unique<toolkit_qt::TFormWindow>(*this);
  impl_->window->setObjectName(ToQString(name));
  impl_->client = new QWidget(impl_->window.get());
  impl_->window->setCentralWidget(impl_->client);
}

TForm::~TForm() = default;

void TForm::SetCaption(std::string_view caption) {
  impl_->window->setWindowTitle(ToQString(caption));
}

void TForm::SetClientSize(int width, int height) {
  impl_->client->setFixedSize(width, height);
  impl_->window->adjustSize();
}

void TForm::SetBorderStyle(TBorderStyle style) {
  QMainWindow& window = *impl_->window;
  if (style == TBorderStyle::Single) {
    window.layout()->setSizeConstraint(QLayout::SetFixedSize);
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  } else {
    window.layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    window.setWindowFlags(Qt::Window);
  }
}

void TForm::SetPosition(TPosition position) { impl_->position = position; }

void TForm::SetColor(TColor color) {
  QWidget& client = *impl_->client;
  client.setAutoFillBackground(color != TColor::Default);
  client.setBackgroundRole(color == TColor::BtnFace ? QPalette::Button : QPalette::Window);
}

void TForm::SetFont(const TFont& font) {
  // The menu bar keeps the system's menu font, as menus do on every desktop.
  impl_->client->setFont(toolkit_qt::ToQFont(font));
}

void TForm::SetTabOrder(std::initializer_list<const TControl*> controls) {
  impl_->tabOrder.clear();
  for (const TControl* control : controls) impl_->tabOrder.push_back(&control->Native());
  // Applied when the last control is made, if any is still to be.
  if (impl_->completed) impl_->ApplyTabOrder();
}

namespace {

// Places the window so that its frame, as far as it is known, is in the middle of the screen. The
// position is given for the client area, which every window manager takes the same way.
void CentreFrame(QWidget& window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  QWindow* handle = window.windowHandle();
  if (screen == nullptr || handle == nullptr) return;
  const QMargins margins = handle->frameMargins();
  QRect frame(QPoint(0, 0), window.size().grownBy(margins));
  frame.moveCenter(screen->geometry().center());
  handle->setPosition(frame.topLeft() + QPoint(margins.left(), margins.top()));
}

// A window manager puts its frame around the window only after it is shown, and says how large
// the frame is later still: the window is centred again, once, as soon as the frame is known.
class TCentreOnceFramed : public QObject {
 public:
  explicit TCentreOnceFramed(QWidget& window) : QObject(&window), window_(window) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* /*event*/) override {
    // Which event comes after the frame is known differs between window managers: any will do.
    if (watched == &window_ && window_.windowHandle() != nullptr &&
        !window_.windowHandle()->frameMargins().isNull()) {
      window_.removeEventFilter(this);
      CentreFrame(window_);
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& window_;
};

// Completes the form when its window is first exposed, before it is painted: the window has been
// mapped without waiting for fonts, and its first picture already shows every control.
class TCompleteWhenExposed : public QObject {
 public:
  explicit TCompleteWhenExposed(TForm::Impl& form)
      : QObject(form.window->windowHandle()), form_(form) {
    parent()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Expose) {
      parent()->removeEventFilter(this);
      form_.Complete();
      deleteLater();
    }
    return false;
  }

 private:
  TForm::Impl& form_;
};

}  // namespace

void TForm::Show() {
  QMainWindow& window = *impl_->window;
  const bool centre = !impl_->shownBefore && impl_->position == TPosition::DesktopCenter;
  impl_->shownBefore = true;
  window.adjustSize();
  if (centre) {
    // Placed before it is mapped, so that no move is still on its way to the window manager
    // while it puts its frame around the window; the frame is not known yet.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      QRect client(QPoint(0, 0), window.size());
      client.moveCenter(screen->geometry().center());
      window.move(client.topLeft());
    }
  }
  // The window's own handle exists from here, so that its first exposure cannot be missed.
  window.winId();
  if (!impl_->completed) new TCompleteWhenExposed(*impl_);
  window.show();
  if (centre) new TCentreOnceFramed(window);
}
