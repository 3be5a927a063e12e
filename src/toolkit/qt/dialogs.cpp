#include "toolkit/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "toolkit/qt/qt_toolkit.h"

using toolkit_qt::ToQString;

namespace {

// "Name|*.a;*.b|Other|*" becomes {"Name (*.a *.b)", "Other (*)"}, Qt's form of the same list.
QStringList NameFiltersOf(std::string_view filter) {
  const QStringList parts = ToQString(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << parts[i] + " (" + patterns + ")";
  }
  return filters;
}

}  // namespace

void TFileDialog::SetOptions(std::initializer_list<TDialogOption> options) {
  hideReadOnly_ = enableSizing_ = false;
  for (TDialogOption option : options) {
    if (option == TDialogOption::HideReadOnly) hideReadOnly_ = true;
    if (option == TDialogOption::EnableSizing) enableSizing_ = true;
  }
}

bool TFileDialog::Execute() {
  // Qt's dialogs have no read-only check box, so hideReadOnly_ needs nothing here.
  QFileDialog dialog(owner_.Native().window.get());
  dialog.setObjectName(ToQString(name_));
  dialog.setAcceptMode(kind_ == TKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The entries show their names only, not their patterns.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(NameFiltersOf(filter_));
  dialog.setDefaultSuffix(ToQString(defaultExt_));
  dialog.setSizeGripEnabled(enableSizing_);
  if (!enableSizing_) dialog.setFixedSize(dialog.sizeHint());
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
  QWidget* parent = owner != nullptr ? owner->Native().window.get() : nullptr;
  QMessageBox box(qicon, ToQString(caption), ToQString(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
