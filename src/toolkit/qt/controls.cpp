#include "toolkit/controls.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "decoded_picture.h"
#include "qt_toolkit.h"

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

// A text box that shows whole lines only: without scroll bars a line cut in half at its bottom
// edge could be neither read nor brought into view. The strip below the last whole line is left
// in the box's own background.
class TMemoEdit : public QPlainTextEdit {
 public:
  explicit TMemoEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    FitWholeLines();
    QPlainTextEdit::resizeEvent(event);
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange) FitWholeLines();
    QPlainTextEdit::changeEvent(event);
  }

 private:
  void FitWholeLines() {
    // A plain text line is as high as its font's ascent and descent, rounded up to whole pixels;
    // the first is one document margin below the top.
    const qreal line = std::ceil(QFontMetricsF(font()).height());
    const qreal room = contentsRect().height() - document()->documentMargin();
    if (line <= 0 || room < line) return;
    const qreal lines = std::floor(room / line);
    setViewportMargins(0, 0, 0, static_cast<int>(std::floor(room - lines * line)));
  }
};

template <class TWidget>
TWidget* NewWidget(QWidget* client, const QString& name) {
  auto* widget = new TWidget(client);
  widget->setObjectName(name);
  return widget;
}

template <class TWidget>
std::unique_ptr<TControl::Impl> MakeControl(TForm& owner, std::string_view name) {
  return std::make_unique<TControl::Impl>(
      owner.Native(), NewWidget<TWidget>(owner.Native().client, ToQString(name)));
}

// A control made once its form is on the screen (see TControl::Impl).
template <class TWidget>
std::unique_ptr<TControl::Impl> MakeControlLater(TForm& owner, std::string_view name,
                                                 std::function<void(TWidget&)> setUp) {
  return std::make_unique<TControl::Impl>(
      owner.Native(), [client = owner.Native().client, name = ToQString(name), setUp] {
        TWidget* widget = NewWidget<TWidget>(client, name);
        setUp(*widget);
        return widget;
      });
}

template <class TWidget>
TWidget& WidgetOf(const TControl& control) {
  return static_cast<TWidget&>(control.Native().Widget());
}

// Sets what a control's widget of type TWidget is to have, now or once it is made.
template <class TWidget>
void Set(const TControl& control, std::function<void(TWidget&)> setting) {
  control.Native().Set(
      [setting = std::move(setting)](QWidget& widget) { setting(static_cast<TWidget&>(widget)); });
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

// A plain text edit lays its text out with its font as it is made.
TMemo::TMemo(TForm& owner, std::string_view name)
    : TControl(MakeControlLater<TMemoEdit>(owner, name, [](QPlainTextEdit& edit) {
        // Tab moves on to the next control, and drops go to the form, which loads the dropped
        // file.
        edit.setTabChangesFocus(true);
        edit.setAcceptDrops(false);
      })) {}

void TMemo::SetReadOnly(bool readOnly) {
  Set<QPlainTextEdit>(*this, [readOnly](QPlainTextEdit& edit) {
    edit.setReadOnly(readOnly);
    // Read-only text can still be reached with the keyboard, selected and copied.
    if (readOnly)
      edit.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit.setFocusPolicy(Qt::StrongFocus);
  });
}

void TMemo::SetWordWrap(bool wordWrap) {
  Set<QPlainTextEdit>(*this, [wordWrap](QPlainTextEdit& edit) {
    edit.setLineWrapMode(wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  });
}

void TMemo::SetScrollBars(TScrollStyle scrollBars) {
  const bool vertical = scrollBars == TScrollStyle::Vertical || scrollBars == TScrollStyle::Both;
  const bool horizontal =
      scrollBars == TScrollStyle::Horizontal || scrollBars == TScrollStyle::Both;
  Set<QPlainTextEdit>(*this, [vertical, horizontal](QPlainTextEdit& edit) {
    edit.setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit.setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  });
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
