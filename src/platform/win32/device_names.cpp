#include <optional>
#include <string>
#include <string_view>

#include "firmware/utf16.h"
#include "win32_file.h"

namespace platform {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const wchar_t c = text[i] >= L'a' && text[i] <= L'z' ? text[i] - (L'a' - L'A') : text[i];
    if (c != start[i]) return false;
  }
  return true;
}

}  // namespace

// Whether the last part of the path holds a wildcard: ktr expands a pattern into the files it
// matches, so one that reaches the file layer matched none.
bool IsPatternName(std::wstring_view path) {
  const std::size_t folderEnd = path.find_last_of(L"\\/:");
  const std::wstring_view name =
      folderEnd == std::wstring_view::npos ? path : path.substr(folderEnd + 1);
  return name.find_first_of(L"*?") != std::wstring_view::npos;
}

// Whether the system would take the path for a device rather than a file, by its spelling alone:
// nothing may be asked of the system first, since even a query of a name's attributes opens a
// device such as a serial port. A reserved name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9,
// CONIN$, CONOUT$) is a device in any folder, in any case, with any extension and with spaces or
// a colon after it; \\.\ names a device (a drive's folder behind it too); \\?\ turns the
// reserved names off and names a device unless a drive, UNC share or volume folder follows.
bool IsDeviceName(std::wstring_view path) {
  const bool device = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                      path[2] == L'.' && IsSeparator(path[3]);
  const bool literal = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                       path[2] == L'?' && IsSeparator(path[3]);
  if (device || literal) {
    const std::wstring_view rest = path.substr(4);
    const bool driveFolder =
        rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && IsSeparator(rest[2]);
    // Every \\.\ path goes to a device's namespace, a drive's folder too: ktr never opens one.
    if (device) return true;
    const std::size_t volumeEnd = rest.find(L'}');
    const bool volumeFolder = StartsWithNoCase(rest, L"VOLUME{") &&
                              volumeEnd != std::wstring_view::npos && volumeEnd + 1 < rest.size() &&
                              IsSeparator(rest[volumeEnd + 1]);
    return !(driveFolder || volumeFolder || StartsWithNoCase(rest, L"UNC\\"));
  }

  std::size_t nameStart = path.find_last_of(L"\\/");
  nameStart = nameStart == std::wstring_view::npos ? 0 : nameStart + 1;
  if (nameStart == 0 && path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':')
    nameStart = 2;
  std::wstring_view name = path.substr(nameStart);
  name = name.substr(0, name.find(L'.'));
  if (!name.empty() && name.back() == L':') name.remove_suffix(1);
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);

  for (const std::wstring_view reserved : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (name.size() == reserved.size() && StartsWithNoCase(name, reserved)) return true;
  if (name.size() == 4 && (StartsWithNoCase(name, L"COM") || StartsWithNoCase(name, L"LPT"))) {
    // The superscript digits one to three count as digits here too.
    const wchar_t digit = name[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

// Whether the last part of a full path holds a colon: NTFS reads it as the name of one of a file's
// streams, and other file systems refuse it. The colon of a drive is never in the last part of a
// full path.
bool IsStreamName(std::wstring_view fullPath) {
  const std::size_t folderEnd = fullPath.find_last_of(L"\\/");
  const std::wstring_view name =
      folderEnd == std::wstring_view::npos ? fullPath : fullPath.substr(folderEnd + 1);
  return name.find(L':') != std::wstring_view::npos;
}

// Whether the name as typed is a device: the full path that the system makes of some reserved
// names (CONIN$, and aux.bin on newer systems) is an ordinary file's path, yet opening the typed
// name would reach the device.
bool IsTypedDeviceName(const std::string& path) {
  const std::optional<std::wstring> typed = utf16::FromUtf8(path);
  return typed && IsDeviceName(*typed);
}

}  // namespace platform
