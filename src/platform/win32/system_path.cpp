#include <windows.h>

#include <optional>
#include <string>

#include "firmware/utf16.h"
#include "platform/system_path_win32.h"
#include "win32_file.h"

namespace platform {
namespace {

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::wstring SystemPath(const std::string& path) {
  const std::optional<std::wstring> wide = utf16::FromUtf8(path);
  if (!wide) throw Failure(ERROR_INVALID_NAME);
  // Left to the system, which says that an empty name names no path.
  if (wide->empty()) return {};
  // "\\?\" asks for the name exactly as written; "\\.\" names a device.
  if (StartsWith(*wide, L"\\\\?\\") || StartsWith(*wide, L"\\\\.\\")) return *wide;

  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) ThrowLastError();
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size needed, terminating zero included
  }
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 2 && full[1] == L':') return L"\\\\?\\" + full;
  return full;
}

}  // namespace platform
