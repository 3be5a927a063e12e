// Reports what Windows itself knows of the program's windows, for the script that drives
// talvor-ktr.exe under wine: what a person sees, read back exactly rather than off the pixels.
//
//   window_probe form CAPTION   the top-level window with that caption: its frame, client area,
//                               styles, menu bar, controls and the control with the focus
//   window_probe box            the message box, file dialog or installer window that is open:
//                               caption, texts, icon, name box, buttons
//   window_probe resources EXE  the program file's version record (numbers, language, texts),
//                               manifest, icons and logo, and the languages its resources are
//                               tagged with
//
// The probe is DPI-aware itself, so that it reads what is on the screen in the screen's pixels.
//
// Output: one "key=value" line each, UTF-8; exit status 1 when the window is not there.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstddef>
// After <windows.h>, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "firmware/utf16.h"

namespace {

std::string Utf8(const std::wstring& text) { return utf16::ShownUtf8(text); }

std::wstring TextOf(HWND hwnd) {
  // WM_GETTEXT rather than GetWindowText, which does not ask another process's controls.
  const auto length = static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

// Line ends and other control characters are written as escapes, so that a value stays on its line.
std::string Escaped(const std::wstring& text) {
  std::string out;
  for (const char c : Utf8(text)) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

void Line(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
}

std::string Rect(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
}

std::string Flags(LONG_PTR style, std::initializer_list<std::pair<LONG_PTR, const char*>> names) {
  std::string out;
  for (const auto& [bit, name] : names)
    if ((style & bit) == bit) out += (out.empty() ? "" : "|") + std::string(name);
  return out;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  return children;
}

template <class TFunction>
TFunction SystemFunction(const wchar_t* module, const char* name) {
  return reinterpret_cast<TFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(module), name)));
}

UINT DpiOfWindow(HWND hwnd) {
  const auto getDpiForWindow = SystemFunction<UINT(WINAPI*)(HWND)>(L"user32", "GetDpiForWindow");
  return getDpiForWindow != nullptr ? getDpiForWindow(hwnd) : 0;
}

// The current folder of the process that owns the window, read from its process parameters.
std::wstring CurrentFolderOf(HWND window) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (process == nullptr) return L"?";
  struct {
    void* exitStatus;
    void* peb;
    void* reserved[4];
  } basic{};
  using TQuery = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto query = SystemFunction<TQuery>(L"ntdll", "NtQueryInformationProcess");
  std::wstring folder = L"?";
  // The 64-bit layouts: PEB.ProcessParameters at 0x20, and in the parameters CurrentDirectory's
  // DosPath, a UNICODE_STRING, at 0x38.
  void* parameters = nullptr;
  struct {
    USHORT length;
    USHORT maximumLength;
    ULONG padding;
    wchar_t* buffer;
  } path{};
  if (query != nullptr && query(process, 0, &basic, sizeof basic, nullptr) == 0 &&
      ReadProcessMemory(process, static_cast<char*>(basic.peb) + 0x20, &parameters,
                        sizeof parameters, nullptr) &&
      ReadProcessMemory(process, static_cast<char*>(parameters) + 0x38, &path, sizeof path,
                        nullptr)) {
    std::wstring text(path.length / sizeof(wchar_t), L'\0');
    if (ReadProcessMemory(process, path.buffer, text.data(), path.length, nullptr)) folder = text;
  }
  CloseHandle(process);
  return folder;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

int ReportForm(const wchar_t* caption) {
  const HWND form = FindWindowW(nullptr, caption);
  if (form == nullptr || !IsWindowVisible(form)) return 1;
  RECT frame{};
  RECT client{};
  GetWindowRect(form, &frame);
  GetClientRect(form, &client);
  POINT origin{0, 0};
  ClientToScreen(form, &origin);
  const LONG_PTR style = GetWindowLongPtrW(form, GWL_STYLE);
  Line("caption", Escaped(TextOf(form)));
  Line("class", Utf8(ClassOf(form)));
  Line("frame", Rect(frame));
  Line("client", std::to_string(client.right) + "x" + std::to_string(client.bottom));
  Line("client.origin", std::to_string(origin.x) + "," + std::to_string(origin.y));
  Line("style", Flags(style, {{WS_CAPTION, "caption"},
                              {WS_SYSMENU, "sysmenu"},
                              {WS_MINIMIZEBOX, "minimizebox"},
                              {WS_MAXIMIZEBOX, "maximizebox"},
                              {WS_THICKFRAME, "thickframe"}}));
  Line("enabled", IsWindowEnabled(form) ? "1" : "0");
  Line("exstyle.acceptfiles",
       (GetWindowLongPtrW(form, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) ? "1" : "0");

  const HMENU menu = GetMenu(form);
  const int items = menu != nullptr ? GetMenuItemCount(menu) : 0;
  Line("menu.items", std::to_string(items));
  for (int i = 0; i < items; ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE | MIIM_ID;
    item.dwTypeData = text;
    item.cch = 64;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item);
    const std::string key = "menu." + std::to_string(i);
    Line(key + ".text", Escaped(text));
    Line(key + ".submenu", item.hSubMenu != nullptr ? "1" : "0");
    Line(key + ".string",
         (item.fType & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)) == 0 ? "1" : "0");
  }

  // In z-order, which is the order Tab follows.
  int index = 0;
  for (const HWND child : Children(form)) {
    RECT bounds{};
    GetWindowRect(child, &bounds);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&bounds), 2);
    const LONG_PTR childStyle = GetWindowLongPtrW(child, GWL_STYLE);
    const std::string key = "control." + std::to_string(index++);
    Line(key + ".class", Utf8(ClassOf(child)));
    Line(key + ".text", Escaped(TextOf(child)));
    Line(key + ".bounds", Rect(bounds));
    std::string flags = Flags(
        childStyle, {{WS_TABSTOP, "tabstop"}, {WS_VSCROLL, "vscroll"}, {WS_HSCROLL, "hscroll"}});
    if (ClassOf(child) == L"Edit")
      flags += "|" + Flags(childStyle, {{ES_MULTILINE, "multiline"},
                                        {ES_READONLY, "readonly"},
                                        {ES_AUTOHSCROLL, "autohscroll"}});
    Line(key + ".style", flags);
  }
  const HWND focus = FocusOf(form);
  Line("focus", focus != nullptr ? Utf8(ClassOf(focus)) + ":" + Escaped(TextOf(focus)) : "");
  Line("dpi", std::to_string(DpiOfWindow(form)));
  // The probe's own, from the same environment as the program's.
  Line("acp", std::to_string(GetACP()));
  Line("cwd", Escaped(CurrentFolderOf(form)));
  return 0;
}

BOOL CALLBACK FindBox(HWND hwnd, LPARAM found) {
  if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") {
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
  }
  return TRUE;
}

int ReportBox() {
  HWND box = nullptr;
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
  if (box == nullptr) return 1;
  const HWND owner = GetWindow(box, GW_OWNER);
  Line("caption", Escaped(TextOf(box)));
  Line("owner", owner != nullptr ? Escaped(TextOf(owner)) : "");
  // A wizard's page is a dialog inside the box: its controls are read as the box's own.
  std::vector<HWND> controls = Children(box);
  for (const HWND child : Children(box))
    if (ClassOf(child) == L"#32770" && IsWindowVisible(child))
      for (const HWND control : Children(child)) controls.push_back(control);
  for (const HWND child : controls) {
    const std::wstring type = ClassOf(child);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (type == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
      // Which icon it is cannot be read from another process; the script looks at its colours.
      RECT bounds{};
      GetWindowRect(child, &bounds);
      Line("icon", Rect(bounds));
    } else if (type == L"Static") {
      Line("text", Escaped(TextOf(child)));
    } else if ((type == L"Edit" || type == L"ComboBox") && IsWindowVisible(child)) {
      // A file dialog's name box: what it starts with.
      Line("edit." + std::to_string(GetDlgCtrlID(child)), Escaped(TextOf(child)));
    } else if (type == L"Button" && IsWindowVisible(child)) {
      RECT bounds{};
      GetWindowRect(child, &bounds);
      Line("button", Escaped(TextOf(child)));
      Line("button.centre", std::to_string((bounds.left + bounds.right) / 2) + "," +
                                std::to_string((bounds.top + bounds.bottom) / 2));
    }
  }
  // A file dialog's name box (cmb13, or edt1 in the older layout).
  for (const int id : {0x47c, 0x480})
    if (const HWND name = GetDlgItem(box, id); name != nullptr)
      Line("filename", Escaped(TextOf(name)));
  RECT frame{};
  GetWindowRect(box, &frame);
  Line("frame", Rect(frame));
  return 0;
}

int ReportResources(const wchar_t* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  std::vector<char> record(size);
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, record.data())) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    const auto dotted = [](DWORD high, DWORD low) {
      return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
             std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
    };
    Line("file.version", dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    Line("product.version", dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  }
  const WORD* translation = nullptr;
  if (VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(const_cast<WORD**>(&translation)), &length) &&
      length >= 4) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X %u", translation[0], translation[1]);
    Line("translation", text);
    // The texts of the record in its own language.
    wchar_t block[64];
    for (const wchar_t* name :
         {L"FileVersion", L"ProductVersion", L"ProductName", L"OriginalFilename"}) {
      std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                    name);
      wchar_t* value = nullptr;
      UINT characters = 0;
      if (VerQueryValueW(record.data(), block, reinterpret_cast<void**>(&value), &characters))
        Line("string." + Utf8(name), Utf8(value));
    }
  }
  Line("icons", std::to_string(ExtractIconExW(path, -1, nullptr, nullptr, 0)));
  if (const HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    const HRSRC group = FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14));
    Line("resource.MAINICON", group != nullptr ? "1" : "0");
    const HRSRC logo = FindResourceW(module, L"LOGO", MAKEINTRESOURCEW(10));
    Line("resource.LOGO", logo != nullptr ? std::to_string(SizeofResource(module, logo)) : "0");
    // The icon group: a 6-byte header, then 14 bytes an image, width and height first (0: 256).
    if (group != nullptr) {
      const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
      const WORD count = bytes != nullptr ? *reinterpret_cast<const WORD*>(bytes + 4) : 0;
      std::string sizes;
      for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = bytes + 6 + std::ptrdiff_t{14} * i;
        const int width = entry[0] == 0 ? 256 : entry[0];
        const int height = entry[1] == 0 ? 256 : entry[1];
        const WORD bits = *reinterpret_cast<const WORD*>(entry + 6);
        sizes += (sizes.empty() ? "" : " ") + std::to_string(width) + "x" + std::to_string(height) +
                 "x" + std::to_string(bits);
      }
      Line("icon.images", sizes);
    }
    const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (manifest != nullptr) {
      const auto* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
      std::string flat(text, SizeofResource(module, manifest));
      for (char& c : flat)
        if (c == '\r' || c == '\n') c = ' ';
      Line("manifest", flat);
    }
    // Every language any resource is tagged with.
    std::set<WORD> languages;
    EnumResourceTypesW(
        module,
        [](HMODULE m, LPWSTR type, LONG_PTR found) -> BOOL {
          EnumResourceNamesW(
              m, type,
              [](HMODULE m2, LPCWSTR type2, LPWSTR name, LONG_PTR found2) -> BOOL {
                EnumResourceLanguagesW(
                    m2, type2, name,
                    [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found3) -> BOOL {
                      reinterpret_cast<std::set<WORD>*>(found3)->insert(language);
                      return TRUE;
                    },
                    found2);
                return TRUE;
              },
              found);
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    std::string list;
    for (const WORD language : languages) {
      char text[8];
      std::snprintf(text, sizeof text, "%04X", language);
      list += (list.empty() ? "" : " ") + std::string(text);
    }
    Line("languages", list);
    FreeLibrary(module);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using TSetContext = BOOL(WINAPI*)(HANDLE);
  if (const auto setContext =
          SystemFunction<TSetContext>(L"user32", "SetProcessDpiAwarenessContext");
      setContext == nullptr || !setContext(reinterpret_cast<HANDLE>(-4)))  // per monitor, v2
    SetProcessDPIAware();
  // Lines end in \n alone, as the script reading them expects.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"form" && argc > 2) return ReportForm(argv[2]);
  if (what == L"box") return ReportBox();
  if (what == L"resources" && argc > 2) return ReportResources(argv[2]);
  std::fprintf(stderr, "usage: window_probe form CAPTION | box | resources EXE\n");
  return 2;
}
