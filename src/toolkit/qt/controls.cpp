#include "toolkit/controls.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <stdexcept>
#include <string>

#include "toolkit/qt/qt_toolkit.h"

using toolkit_qt::ToQString;

namespace {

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
    : TControl(MakeControl<QPushButton>(owner, name)) {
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
  WidgetOf<QPlainTextEdit>(memo_).appendPlainText(ToQString(line));
}

TImage::TImage(TForm& owner, std::string_view name) : TControl(MakeControl<QLabel>(owner, name)) {
  WidgetOf<QLabel>(*this).setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::LoadJpegResource(std::string_view resourceName) {
  QImage picture;
  const QString path = ":/" + ToQString(resourceName);
  if (!picture.load(path, "JPG"))
    throw std::runtime_error("cannot load the picture " + path.toStdString());
  WidgetOf<QLabel>(*this).setPixmap(QPixmap::fromImage(picture));
}
