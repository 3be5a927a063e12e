#include "toolkit/controls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <string>

#include "toolkit/qt/decoded_picture.h"
#include "toolkit/qt/qt_toolkit.h"

using toolkit_qt::ToQString;

namespace {

// Enter and the keypad's Enter press the focused button, as they do on Windows; a push button
// outside a dialog takes only Space.
class TPushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        modifiers == Qt::NoModifier && !event->isAutoRepeat()) {
      event->accept();
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

template <class TWidget>
std::unique_ptr<TControl::Impl> MakeControl(TForm& owner, std::string_view name) {
  auto* widget = new TWidget(owner.Native().client);
  widget->setObjectName(ToQString(name));
  return std::make_unique<TControl::Impl>(widget);
}

template <class TWidget>
TWidget& WidgetOf(const TControl& control) {
  return *static_cast<TWidget*>(control.Native().widget.data());
}

}  // namespace

TButton::TButton(TForm& owner, std::string_view name)
    : TControl(MakeControl<TPushButton>(owner, name)) {
  QPushButton& button = WidgetOf<QPushButton>(*this);
  button.setAutoDefault(false);
  QObject::connect(&button, &QPushButton::clicked, &button, [this] { RunHandler(OnClick); });
}

void TButton::SetCaption(std::string_view caption) {
  WidgetOf<QPushButton>(*this).setText(ToQString(caption));
}

TMemo::TMemo(TForm& owner, std::string_view name)
    : TControl(MakeControl<QPlainTextEdit>(owner, name)) {
  QPlainTextEdit& edit = WidgetOf<QPlainTextEdit>(*this);
  // Tab moves on to the next control, and drops go to the form, which loads the dropped file.
  edit.setTabChangesFocus(true);
  edit.setAcceptDrops(false);
}

void TMemo::SetReadOnly(bool readOnly) {
  QPlainTextEdit& edit = WidgetOf<QPlainTextEdit>(*this);
  edit.setReadOnly(readOnly);
  // Read-only text can still be reached with the keyboard, selected and copied.
  if (readOnly)
    edit.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  edit.setFocusPolicy(Qt::StrongFocus);
}

void TMemo::SetWordWrap(bool wordWrap) {
  WidgetOf<QPlainTextEdit>(*this).setLineWrapMode(wordWrap ? QPlainTextEdit::WidgetWidth
                                                           : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle scrollBars) {
  QPlainTextEdit& edit = WidgetOf<QPlainTextEdit>(*this);
  const bool vertical = scrollBars == TScrollStyle::Vertical || scrollBars == TScrollStyle::Both;
  const bool horizontal =
      scrollBars == TScrollStyle::Horizontal || scrollBars == TScrollStyle::Both;
  edit.setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit.setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemoLines::Clear() { WidgetOf<QPlainTextEdit>(memo_).clear(); }

void TMemoLines::Add(std::string_view line) {
  QPlainTextEdit& edit = WidgetOf<QPlainTextEdit>(memo_);
  edit.appendPlainText(ToQString(line));
  // Appending scrolls to the end; the report is read from its first line, which must stay in view
  // as there are no scroll bars to bring it back.
  edit.moveCursor(QTextCursor::Start);
  edit.verticalScrollBar()->setValue(0);
}

TImage::TImage(TForm& owner, std::string_view name) : TControl(MakeControl<QLabel>(owner, name)) {
  WidgetOf<QLabel>(*this).setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::LoadJpegResource(std::string_view resourceName) {
  // The build has decoded the JPEG already: no image plugin is loaded at start.
  WidgetOf<QLabel>(*this).setPixmap(
      QPixmap::fromImage(toolkit_qt::DecodedPictureResource(ToQString(resourceName))));
}
