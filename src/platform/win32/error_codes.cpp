#include <windows.h>

#include <algorithm>
#include <string>

#include "firmware/utf16.h"
#include "platform/file.h"
#include "win32_file.h"

namespace platform {
namespace {

// The program's codes are the system's own here; only the two ways of saying "the disk is full"
// become the one code the program shows for it.
int InOutCode(DWORD error) {
  switch (error) {
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return 101;
    default:
      return static_cast<int>(error);
  }
}

}  // namespace

// The system's own description of an error, in the user's language, on one line: Windows ends
// its texts with a line break, and a few are two lines long.
std::string SystemText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  std::replace_if(
      text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
  const std::size_t last = text.find_last_not_of(L' ');
  text.erase(last == std::wstring::npos ? 0 : last + 1);
  std::wstring single;
  for (const wchar_t c : text)
    if (c != L' ' || single.empty() || single.back() != L' ') single += c;
  return utf16::ShownUtf8(single);
}

EInOutError Failure(DWORD error) { return EInOutError(InOutCode(error), SystemText(error)); }

[[noreturn]] void ThrowLastError() { throw Failure(::GetLastError()); }

int InOutCodeOf(int systemError) { return InOutCode(static_cast<DWORD>(systemError)); }

}  // namespace platform
