#include "toolkit/application.h"

#include <stdexcept>
#include <utility>

#include "toolkit/form.h"
#include "win32_toolkit.h"

namespace {

TApplication* current = nullptr;

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return utf16::ShownUtf8(path);
    }
    path.resize(path.size() * 2);
  }
}

bool IsEscape(const MSG& message) {
  // The key's virtual code and the character it types are one number, 0x1B.
  const bool key =
      message.message == WM_KEYDOWN || message.message == WM_KEYUP || message.message == WM_CHAR;
  return key && message.wParam == VK_ESCAPE;
}

}  // namespace

struct TApplication::Impl {};

TApplication::TApplication(int /*argc*/, char** /*argv*/) {
  if (current != nullptr) throw std::logic_error("only one application may exist");
  // The module's own name, in UTF-16, rather than argv[0], which is in the ANSI code page.
  title_ = ApplicationTitleFromPath(ExecutablePath());
  // The controls of Common Controls 6, which the manifest asks for, drawn in the system's style.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  current = this;
}

TApplication::~TApplication() { current = nullptr; }

TApplication& TApplication::Current() {
  if (current == nullptr) throw std::logic_error("no application is running");
  return *current;
}

int TApplication::Run(TForm& mainForm) {
  TForm::Impl& form = mainForm.Native();
  form.mainForm = true;
  mainForm.Show();
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) throw std::runtime_error("the message loop failed");
    try {
      // Escape means nothing in the main window: the dialog keys would take it for Cancel, and a
      // multi-line edit control closes its parent on it. Boxes and dialogs run loops of their own.
      if (IsEscape(message) && IsWindow(form.hwnd) &&
          (message.hwnd == form.hwnd || IsChild(form.hwnd, message.hwnd)))
        continue;
      // Tab, the arrow keys and Enter move between and press the form's controls.
      if (IsWindow(form.hwnd) && IsDialogMessageW(form.hwnd, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } catch (...) {
      ShowException(std::current_exception());
    }
  }
  return static_cast<int>(message.wParam);
}

void TApplication::ShowMessageBox(std::string_view text, std::string_view caption,
                                  TMessageBoxIcon icon) {
  // The application has no window of its own: the box belongs to none, and, as a box of the
  // application would, it keeps every window of the program disabled while it is open.
  toolkit_win32::ShowBox(nullptr, text, caption, icon, MB_TASKMODAL);
}

std::string ApplicationTitleFromPath(std::string_view executablePath) {
  const size_t folderEnd = executablePath.find_last_of("\\/");
  std::string_view name =
      folderEnd == std::string_view::npos ? executablePath : executablePath.substr(folderEnd + 1);
  name = name.substr(0, name.find('.'));
  std::wstring title = utf16::ShownWide(name);
  const size_t first = !title.empty() && IS_HIGH_SURROGATE(title[0]) ? 2 : 1;
  if (title.size() > first)
    CharLowerBuffW(title.data() + first, static_cast<DWORD>(title.size() - first));
  return utf16::ShownUtf8(title);
}
