#include <windows.h>

#include <span>

#include "platform/file.h"
#include "transfer_limits.h"
#include "win32_file.h"

namespace platform {

TInputFile::TInputFile(const std::string& path) {
  const std::wstring name = Wide(path);
  // Known by its name and never opened: opening a device (a serial port) acts on it.
  if (IsDeviceName(name) || IsTypedDeviceName(path))
    throw EInOutError::Because(5, "Is a device, not a file");
  // Reading only, so a write-protected dump opens too; others may go on reading and writing it.
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_NAME && IsPatternName(name)) throw Failure(ERROR_FILE_NOT_FOUND);
    // A dump in a folder that is not there is not found, as on Linux; a bad name it is not.
    if (error == ERROR_PATH_NOT_FOUND)
      throw EInOutError::Because(3, "File not found", SystemText(error));
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      throw EInOutError::Because(5, "Is a folder, not a file", SystemText(error));
    throw Failure(error);
  }
  // A device or a pipe that goes by an ordinary name (as wine shows a Unix device) is no dump.
  if (const DWORD type = ::GetFileType(file); type != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    throw EInOutError::Because(
        5, type == FILE_TYPE_PIPE ? "Is a pipe, not a file" : "Is a device, not a file");
  }
  handle_ = Stored(file);
}

TInputFile::~TInputFile() { ::CloseHandle(Handle(handle_)); }

TFileIdentity TInputFile::Identity() const { return IdentityOfHandle(Handle(handle_)); }

std::uint64_t TInputFile::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Handle(handle_), &size)) ThrowLastError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

void TInputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
  while (!into.empty()) {
    const auto wanted = static_cast<DWORD>(Allowed(Limits().Read, into.size()));
    OVERLAPPED at = At(offset);
    DWORD read = 0;
    if (!::ReadFile(Handle(handle_), into.data(), wanted, &read, &at)) {
      // A positioned read at or past the end says so as a failure rather than with 0 bytes.
      if (::GetLastError() == ERROR_HANDLE_EOF) throw EInOutError(100);
      ThrowLastError();
    }
    if (read == 0) throw EInOutError(100);
    into = into.subspan(read);
    offset += read;
  }
}
}  // namespace platform
