#include "toolkit/dialogs.h"

#include <qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qt_toolkit.h"

using toolkit_qt::ToQString;

namespace {

// "Name|*.a;*.b|Other|*" becomes {"Name (*.a *.b)", "Other (*)"}, Qt's form of the same list.
// "*.*" lists every file, as it does on Windows, including names without a full stop.
QStringList NameFiltersOf(std::string_view filter) {
  const QStringList parts = ToQString(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns)
      if (pattern == "*.*") pattern = "*";
    filters << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

// Qt gives a window with an empty title the application's name on X11; a box whose caption is
// empty shows none there either. Its X window is made now and its name properties emptied.
void EmptyX11Title(QWidget& box) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const auto window = static_cast<xcb_window_t>(box.winId());
  const auto atom = [connection](const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  };
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
    if (const xcb_atom_t property = atom(name); property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, utf8, 8, 0, "");
  for (const xcb_atom_t property : {XCB_ATOM_WM_NAME, XCB_ATOM_WM_ICON_NAME})
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_STRING, 8, 0,
                        "");
  xcb_flush(connection);
}

// A window manager draws the caption in a title bar that also holds the window's icon and its
// buttons, and cuts it short when the box is narrower: the box is made wide enough for all of it.
void FitCaption(QMessageBox& box) {
  QFont titleFont = QGuiApplication::font();
  titleFont.setBold(true);
  const QFontMetrics metrics(titleFont);
  // Icon, minimise, maximise and close: about a square of a title bar's height each, and margins.
  const int furniture = 4 * (2 * metrics.height()) + 2 * metrics.height();
  const int width = metrics.horizontalAdvance(box.windowTitle()) + furniture;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Qt's dialog opens at a size where its detailed list cuts the type and date of a file short, and
// at some sizes its size ("928...KiB"). Every column but the name's is sized to what it holds, the
// name's takes the rest, and the dialog opens wide enough for a name column as wide as Qt makes it
// beside the longest size and date the list can show.
void FitColumns(QFileDialog& dialog) {
  auto* view = dialog.findChild<QTreeView*>("treeView");
  if (view == nullptr || dialog.layout() == nullptr) return;
  QHeaderView* header = view->header();
  const QFontMetrics metrics(view->font());
  const QLocale locale = QLocale::system();
  // The widest texts of the columns after the name's, as Qt's file model writes them, and room for
  // a file type's name of 16 letters.
  const QString widest[] = {
      locale.formattedDataSize(Q_INT64_C(1023) * 1024 * 1024 * 1024 + Q_INT64_C(999) * 1024 * 1024),
      QString(16, 'x'),
      locale.toString(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat),
  };
  // A cell's text stands between the margins of the focus frame, as the list draws it.
  const int margins =
      2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  int needed = header->sectionSize(0) + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (int column = 1; column < header->count() && column <= 3; ++column) {
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    needed += std::max(header->sectionSizeHint(column),
                       metrics.horizontalAdvance(widest[column - 1]) + margins);
  }
  const QScreen* screen = dialog.screen();
  const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1 << 16;
  dialog.resize(dialog.sizeHint());
  // Laid out before it is shown, so that the room the list gets is known; the splitter beside it
  // may take a share of what is added, so it is measured again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    dialog.layout()->activate();
    const int lacking = needed - view->viewport()->width();
    if (lacking <= 0 || dialog.width() >= screenWidth) break;
    dialog.resize(std::min(dialog.width() + lacking, screenWidth), dialog.height());
  }
}

}  // namespace

bool TFileDialog::Execute() {
  // Qt's dialogs have no read-only check box, so hideReadOnly_ needs nothing here.
  QFileDialog dialog(owner_.Native().window.get());
  dialog.setObjectName(ToQString(name_));
  dialog.setAcceptMode(kind_ == TKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The entries show their names only, not their patterns.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(NameFiltersOf(filter_));
  dialog.setDefaultSuffix(ToQString(defaultExt_));
  dialog.setSizeGripEnabled(enableSizing_);
  FitColumns(dialog);
  if (!enableSizing_) dialog.setFixedSize(dialog.size());
  if (!fileName_.empty()) {
    const QFileInfo last(QFile::decodeName(QByteArray::fromStdString(fileName_)));
    dialog.setDirectory(last.absolutePath());
    dialog.selectFile(last.fileName());
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  fileName_ = QFile::encodeName(chosen.front()).toStdString();
  return true;
}

void ShowMessageBox(const TForm* owner, std::string_view text, std::string_view caption,
                    TMessageBoxIcon icon) {
  QMessageBox::Icon qicon = QMessageBox::NoIcon;
  switch (icon) {
    case TMessageBoxIcon::Warning:
      qicon = QMessageBox::Warning;
      break;
    case TMessageBoxIcon::Information:
      qicon = QMessageBox::Information;
      break;
    case TMessageBoxIcon::Error:
      qicon = QMessageBox::Critical;
      break;
  }
  toolkit_qt::AwaitFontConfiguration();
  QWidget* parent = owner != nullptr ? owner->Native().window.get() : nullptr;
  QMessageBox box(qicon, ToQString(caption), ToQString(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  FitCaption(box);
  if (caption.empty()) EmptyX11Title(box);
  box.exec();
}
