#pragma once

// What the Qt implementation's files share; nothing outside src/toolkit/qt/ includes it.

#include <QFont>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/application.h"
#include "toolkit/form.h"
#include "toolkit/menus.h"

namespace toolkit_qt {

inline QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QFont ToQFont(const TFont& font);

// The top-level window of a form: a menu bar above the client area, and the target of drops.
class TFormWindow : public QMainWindow {
 public:
  explicit TFormWindow(TForm& form) : form_(form) { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The path of the single file a drop carries, or nothing when it carries anything else.
  std::optional<std::string> DroppedFile(const QMimeData* mime) const;

  TForm& form_;
};

}  // namespace toolkit_qt

struct TControl::Impl {
  explicit Impl(QWidget* w) : widget(w) {}
  ~Impl() { delete widget.data(); }
  QPointer<QWidget> widget;
};

struct TForm::Impl {
  std::unique_ptr<toolkit_qt::TFormWindow> window;
  QWidget* client = nullptr;  // the area below the menu bar, where the controls are
  TPosition position = TPosition::Default;
  bool shownBefore = false;
};

struct TMainMenu::Impl {
  QPointer<QWidget> bar;
};
