#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <string_view>
#include <utility>

#include "firmware/in_out_error.h"
#include "firmware/platform_file.h"

namespace platform {
namespace {

TTransferLimits& Limits() {
  static TTransferLimits limits;
  return limits;
}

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

[[noreturn]] void ThrowLastError() { throw EInOutError(InOutCode(::GetLastError())); }

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

std::size_t Allowed(const std::function<std::size_t(std::size_t)>& limit, std::size_t wanted) {
  // One call moves at most what a DWORD counts; our files are far smaller anyway.
  wanted = std::min<std::size_t>(wanted, 0x7FFF'F000);
  return limit ? std::min(limit(wanted), wanted) : wanted;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Paths are UTF-8 inside the program and UTF-16 at the system's calls.
std::wstring Wide(const std::string& path) {
  if (path.empty()) return {};
  const int length = static_cast<int>(path.size());
  const int wide =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (wide == 0) throw EInOutError(ERROR_INVALID_NAME);
  std::wstring result(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, result.data(), wide);
  return result;
}

// The temporary file's name: the target's folder, as the target names it, and a name of our own.
std::string TemporaryBeside(const std::string& target) {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string suffix;
  for (std::uint64_t bits = generator(), i = 0; i < 12; ++i, bits >>= 4)
    suffix += digits[bits & 15];
  std::size_t folderEnd = target.find_last_of("\\/");
  folderEnd = folderEnd == std::string::npos ? 0 : folderEnd + 1;
  // "C:name" lies in drive C's current folder.
  if (folderEnd == 0 && target.size() > 1 && target[1] == ':') folderEnd = 2;
  return target.substr(0, folderEnd) + ".ktr-" + suffix + ".tmp";
}

// Identity and device checks: kept apart from the reading and writing above.

TFileIdentity IdentityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) ThrowLastError();
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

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

// Whether the system would take the path for a device rather than a file, by its spelling alone:
// nothing may be asked of the system first, since even a query of a name's attributes opens a
// device such as a serial port. A reserved name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9,
// CONIN$, CONOUT$) is a device in any folder, in any case, with any extension and with spaces or
// a colon after it; \\.\ names devices unless a drive's folder follows; \\?\ turns the reserved
// names off and names a device unless a drive, UNC share or volume folder follows.
bool IsDeviceName(std::wstring_view path) {
  const bool device = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                      path[2] == L'.' && IsSeparator(path[3]);
  const bool literal = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                       path[2] == L'?' && IsSeparator(path[3]);
  if (device || literal) {
    const std::wstring_view rest = path.substr(4);
    const bool driveFolder =
        rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && IsSeparator(rest[2]);
    if (device) return !driveFolder;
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

// Opened for no access at all, so that a file held by another program still answers; only ever
// called for a name that IsDeviceName has let through.
HANDLE OpenForQuery(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

TInputFile::TInputFile(const std::string& path) {
  // Reading only, so a write-protected dump opens too; others may go on reading and writing it.
  const HANDLE file =
      ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastError();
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

TReplacementFile::TReplacementFile(const std::string& target) : target_(target) {
  const std::wstring wideTarget = Wide(target_);
  DWORD kept = 0;
  const DWORD existing = ::GetFileAttributesW(wideTarget.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES) {
    // A missing folder (3) or a bad name fails here, before anything is created.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) ThrowLastError();
  } else {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) throw EInOutError(ERROR_ACCESS_DENIED);
    // The read-only attribute is the user's protection of the file; it is honoured, not
    // cleared. (Under a system that maps it onto permissions, an administrator could write
    // anyway, so it is checked here rather than left to the rename.)
    if (existing & FILE_ATTRIBUTE_READONLY) throw EInOutError(ERROR_ACCESS_DENIED);
    // A file that we may not write, or that another program holds without sharing, is refused
    // now rather than after the whole image has been written beside it.
    const HANDLE probe = ::CreateFileW(wideTarget.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) ThrowLastError();
    ::CloseHandle(probe);
    // A replaced file stays hidden, system or out of the index as it was.
    kept = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  }

  for (int attempt = 0;; ++attempt) {
    temp_ = TemporaryBeside(target_);
    const HANDLE file =
        ::CreateFileW(Wide(temp_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = Stored(file);
      break;
    }
    const DWORD error = ::GetLastError();
    temp_.clear();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100)
      throw EInOutError(InOutCode(error));
  }
}

TReplacementFile::~TReplacementFile() {
  // Nothing to report from here: the failure that stopped the write is already on its way.
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
  if (!committed_ && !temp_.empty()) ::DeleteFileW(Wide(temp_).c_str());
}

void TReplacementFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto wanted = static_cast<DWORD>(Allowed(Limits().Write, bytes.size()));
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    if (!::WriteFile(Handle(handle_), bytes.data(), wanted, &written, &at)) ThrowLastError();
    if (written == 0) throw EInOutError(101);
    bytes = bytes.subspan(written);
    offset += written;
  }
}

void TReplacementFile::Commit(bool replaceExisting) {
  if (!::FlushFileBuffers(Handle(handle_))) ThrowLastError();
  const BOOL closed = ::CloseHandle(Handle(handle_));
  handle_ = -1;
  if (!closed) ThrowLastError();

  // One rename, never a delete and a rename: a failure at any point leaves the earlier file whole.
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  if (replaceExisting) flags |= MOVEFILE_REPLACE_EXISTING;
  if (!::MoveFileExW(Wide(temp_).c_str(), Wide(target_).c_str(), flags)) ThrowLastError();
  committed_ = true;
}

TByteBuffer::TByteBuffer(std::size_t size) : size_(size) {
  data_.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
  if (data_ == nullptr) throw std::bad_alloc();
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
  if (IsDeviceName(wide)) return std::nullopt;
  const HANDLE file = OpenForQuery(wide);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    throw EInOutError(InOutCode(error));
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
  if (IsDeviceName(wide)) return TPathKind::Device;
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
  std::wstring wide;
  try {
    wide = Wide(name);
  } catch (const EInOutError&) {
    return name;
  }
  if (wide.empty()) return name;
  // The invariant upper case, one UTF-16 unit for one, as the file systems compare names.
  std::wstring upper(wide.size(), L'\0');
  const int length = static_cast<int>(wide.size());
  if (::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), length, upper.data(),
                     length) != length)
    return name;
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, upper.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, upper.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

bool NamesAreOneFile(const std::string&, const std::string& first, const std::string& second) {
  return FoldedName(first) == FoldedName(second);
}

void ReserveStandardStreams() {}

void SetTransferLimitsForTesting(TTransferLimits limits) { Limits() = std::move(limits); }

}  // namespace platform
