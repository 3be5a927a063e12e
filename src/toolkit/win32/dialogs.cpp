#include "toolkit/dialogs.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "toolkit/form.h"
#include "win32_toolkit.h"

namespace toolkit_win32 {

std::wstring DialogFilterOf(std::string_view filter) {
  std::wstring list = utf16::ShownWide(filter);
  std::replace(list.begin(), list.end(), L'|', L'\0');
  list.append(2, L'\0');
  return list;
}

void ShowBox(HWND owner, std::string_view text, std::string_view caption, TMessageBoxIcon icon,
             UINT extraStyle) {
  UINT style = MB_OK | extraStyle;
  switch (icon) {
    case TMessageBoxIcon::Warning:
      style |= MB_ICONWARNING;
      break;
    case TMessageBoxIcon::Information:
      style |= MB_ICONINFORMATION;
      break;
    case TMessageBoxIcon::Error:
      style |= MB_ICONERROR;
      break;
  }
  const HWND active = GetActiveWindow();
  MessageBoxW(owner, utf16::ShownWide(text).c_str(), utf16::ShownWide(caption).c_str(), style);
  // A box that disabled every window of the program leaves none of them active when it closes.
  if (active != nullptr && GetActiveWindow() == nullptr && IsWindowVisible(active))
    SetActiveWindow(active);
}

}  // namespace toolkit_win32

bool TFileDialog::Execute() {
  // The dialog starts from the last chosen name: in its folder, with the name filled in.
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring last = utf16::NameWide(fileName_);
  std::copy_n(last.begin(), std::min(last.size(), file.size() - 1), file.begin());
  const std::wstring filter = toolkit_win32::DialogFilterOf(filter_);
  const std::wstring defaultExt = utf16::ShownWide(defaultExt_);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner_.Native().hwnd;
  dialog.lpstrFilter = filter_.empty() ? nullptr : filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
  // Neither OFN_FILEMUSTEXIST nor OFN_OVERWRITEPROMPT: any typed name is taken without a question.
  // OFN_NOCHANGEDIR: the process's current folder would otherwise move to the chosen file's and
  // hold it open, and a memory stick with the dump could not be safely removed.
  dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | (hideReadOnly_ ? OFN_HIDEREADONLY : 0) |
                 (enableSizing_ ? OFN_ENABLESIZING : 0);

  const BOOL chosen = kind_ == TKind::Open ? GetOpenFileNameW(&dialog) : GetSaveFileNameW(&dialog);
  if (!chosen) {
    if (const DWORD error = CommDlgExtendedError(); error != 0)
      throw std::runtime_error("The file dialog failed with code " + std::to_string(error));
    return false;
  }
  fileName_ = utf16::NameUtf8(file.data());
  return true;
}

void ShowMessageBox(const TForm* owner, std::string_view text, std::string_view caption,
                    TMessageBoxIcon icon) {
  toolkit_win32::ShowBox(owner != nullptr ? owner->Native().hwnd : nullptr, text, caption, icon, 0);
}
