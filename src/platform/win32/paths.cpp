#include "platform/paths.h"

#include <windows.h>

#include <optional>
#include <string>

#include "firmware/utf16.h"
#include "win32_file.h"

namespace platform {
namespace {

// Opened for no access at all, so that a file held by another program still answers; only ever
// called for a name that IsDeviceName has let through.
HANDLE OpenForQuery(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<std::uint64_t> SizeOf(const std::string& path) {
  try {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
      return std::nullopt;
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  } catch (const EInOutError&) {
    return std::nullopt;  // a name that cannot be a path has no size
  }
}

bool PathExists(const std::string& path) {
  try {
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  } catch (const EInOutError&) {
    return false;  // a name that cannot be a path names nothing
  }
}

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (IsDeviceName(wide) || IsTypedDeviceName(path)) return std::nullopt;
  const HANDLE file = OpenForQuery(wide);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    throw Failure(error);
  }
  std::optional<TFileIdentity> identity;
  try {
    // A device that goes by an ordinary name (as wine shows a Unix device) is no file either.
    if (::GetFileType(file) == FILE_TYPE_DISK) identity = IdentityOfHandle(file);
  } catch (...) {
    ::CloseHandle(file);
    throw;
  }
  ::CloseHandle(file);
  return identity;
}

TPathKind KindOfPath(const std::string& path) {
  std::wstring wide;
  try {
    wide = Wide(path);
  } catch (const EInOutError&) {
    return TPathKind::Nothing;  // a name that cannot be a path names nothing
  }
  if (IsDeviceName(wide) || IsTypedDeviceName(path)) return TPathKind::Device;
  if (IsStreamName(wide)) return TPathKind::Stream;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::Nothing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TPathKind::Folder;
  const HANDLE file = OpenForQuery(wide);
  if (file == INVALID_HANDLE_VALUE) return TPathKind::File;
  const DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  switch (type) {
    case FILE_TYPE_DISK:
      return TPathKind::File;
    case FILE_TYPE_CHAR:
      return TPathKind::Device;
    case FILE_TYPE_PIPE:
      return TPathKind::Pipe;
    default:
      return TPathKind::Other;
  }
}

std::string FoldedName(const std::string& name) {
  // The name itself, not the full path that the file layer would make of it.
  const std::optional<std::wstring> wide = utf16::FromUtf8(name);
  if (!wide || wide->empty()) return name;
  // The invariant upper case, one UTF-16 unit for one, as the file systems compare names.
  std::wstring upper(wide->size(), L'\0');
  const int length = static_cast<int>(wide->size());
  if (::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide->data(), length, upper.data(),
                     length) != length)
    return name;
  return utf16::ToUtf8(upper).value_or(name);
}

TNameMatch NamesAreOneFile(const std::string&, const std::string& first,
                           const std::string& second) {
  return {FoldedName(first) == FoldedName(second), {}};
}

std::optional<TFileLook> LookOf(const std::string&) { return std::nullopt; }

bool SpellingsOfOneFile(const std::string&, const std::string&) { return false; }

}  // namespace platform
