/*
 * Replaces a dialog's options as a whole: one missing from the list is switched off.
 */
#include "toolkit/dialogs.h"

void TFileDialog::SetOptions(std::initializer_list<TDialogOption> options) {
  hideReadOnly_ = enableSizing_ = false;
  for (TDialogOption option : options) {
    if (option == TDialogOption::HideReadOnly) hideReadOnly_ = true;
    if (option == TDialogOption::EnableSizing) enableSizing_ = true;
  }
}
