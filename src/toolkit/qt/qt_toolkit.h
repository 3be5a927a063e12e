#pragma once

// What the Qt implementation's files share; nothing outside src/toolkit/qt/ includes it.

#include <QAction>
#include <QFont>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/form.h"
#include "toolkit/menus.h"

namespace toolkit_qt {

inline QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QFont ToQFont(const TFont& font);

// Waits until the font configuration that the application began reading as it started has been
// read; whatever looks for a font first calls it, so that the configuration is never read twice.
void AwaitFontConfiguration();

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

// A form's menu bar, as high as a Windows menu bar at 96 dots per inch whatever the fonts, so that
// the window is mapped at its final size before any font is looked up and keeps that size on every
// desktop: its items are fitted into the bar (their text stays centred in them) rather than the
// bar grown to a font's line height, which would leave an item that no longer fits in the bar's
// overflow menu. Its text is the desktop's font at the size Windows gives menus.
class TMenuBar : public QMenuBar {
 public:
  static constexpr int Height = 20;

  explicit TMenuBar(QWidget* parent);

  QSize sizeHint() const override { return {0, Height}; }
  QSize minimumSizeHint() const override { return {0, Height}; }
  int heightForWidth(int /*width*/) const override { return Height; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace toolkit_qt

// A control whose widget lays out text as it is made (a memo) is made only once its form is on the
// screen, or when it is first used, whichever comes first: looking for a font takes longer than
// the rest of the start, and until the window is mapped nothing is drawn anyway. What is set on
// such a control in the meantime is kept and applied as it is made. A control lives no longer than
// its form.
struct TControl::Impl {
  Impl(TForm::Impl& owner, QWidget* made) : form(owner), widget(made) {}
  Impl(TForm::Impl& owner, std::function<QWidget*()> makeWidget);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The widget, made first if it is not yet.
  QWidget& Widget();
  void Set(std::function<void(QWidget&)> setting);
  void Make();

  TForm::Impl& form;
  QPointer<QWidget> widget;
  std::function<QWidget*()> make;  // until it is made
  std::vector<std::function<void(QWidget&)>> settings;
};

struct TForm::Impl {
  // Makes what waits for the window to be on the screen: the controls above and the menu's items.
  void Complete();
  void ApplyTabOrder();

  std::unique_ptr<toolkit_qt::TFormWindow> window;
  QWidget* client = nullptr;  // the area below the menu bar, where the controls are
  TPosition position = TPosition::Default;
  bool shownBefore = false;
  bool completed = false;
  std::vector<TControl::Impl*> pendingControls;
  std::vector<std::pair<QPointer<toolkit_qt::TMenuBar>, QPointer<QAction>>> pendingItems;
  std::vector<TControl::Impl*> tabOrder;
};

struct TMainMenu::Impl {
  QPointer<toolkit_qt::TMenuBar> bar;
  TForm::Impl* form = nullptr;
};
