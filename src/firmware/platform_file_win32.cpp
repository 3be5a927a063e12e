#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "firmware/in_out_error.h"
#include "firmware/platform_file.h"
#include "firmware/system_path_win32.h"
#include "firmware/temporary_name.h"
#include "firmware/utf16.h"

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

std::wstring Wide(const std::string& path) { return SystemPath(path); }

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// Whether the last part of the path holds a wildcard: ktr expands a pattern into the files it
// matches, so one that reaches the file layer matched none.
bool IsPatternName(std::wstring_view path) {
  const std::size_t folderEnd = path.find_last_of(L"\\/:");
  const std::wstring_view name =
      folderEnd == std::wstring_view::npos ? path : path.substr(folderEnd + 1);
  return name.find_first_of(L"*?") != std::wstring_view::npos;
}

// Antivirus scanners, indexers and sync tools open a file that was just written, or the one it
// replaces, for a moment and often without sharing. What such a moment refuses is tried again for
// about a second; anything else fails at once.
template <typename TAttempt>
DWORD Retried(TAttempt attempt, bool accessDeniedPasses) {
  const ULONGLONG deadline = ::GetTickCount64() + 1000;
  DWORD pause = 10;
  for (;;) {
    const DWORD error = attempt();
    switch (error) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_USER_MAPPED_FILE:
      case ERROR_UNABLE_TO_REMOVE_REPLACED:
        break;
      case ERROR_ACCESS_DENIED:
        if (accessDeniedPasses) break;
        return error;
      default:
        return error;  // including ERROR_SUCCESS
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return error;
    ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
    pause = std::min<DWORD>(pause * 2, 200);
  }
}

// The temporary file's name is short, "~k", six letters or digits and ".tmp": it adds little to
// the folder's path, and as a valid 8.3 name it needs no short name of its own.
std::wstring TemporaryName() {
  const std::string part = RandomNamePart(6);
  return L"~k" + std::wstring(part.begin(), part.end()) + L".tmp";
}

// The attributes the new file takes with its name: a replaced file stays hidden, system or out of
// the index as it was; either way its contents have changed since the last backup.
DWORD FinalAttributes(const std::wstring& target) {
  const DWORD existing = ::GetFileAttributesW(target.c_str());
  const DWORD kept = existing == INVALID_FILE_ATTRIBUTES
                         ? 0
                         : existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return kept | FILE_ATTRIBUTE_ARCHIVE;
}

// Whether the file is deleted when its last handle closes: set while the temporary file is being
// written, so that the system itself removes it whatever ends the program (Ctrl-C, a closed
// console, a logoff, TerminateProcess, taskkill /F), and cleared only just before it takes the
// target's name. While set, nobody can open the file by its name.
bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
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

// Opened for no access at all, so that a file held by another program still answers; only ever
// called for a name that IsDeviceName has let through.
HANDLE OpenForQuery(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

TInputFile::TInputFile(const std::string& path) {
  const std::wstring name = Wide(path);
  // Reading only, so a write-protected dump opens too; others may go on reading and writing it.
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_NAME && IsPatternName(name)) throw Failure(ERROR_FILE_NOT_FOUND);
    throw Failure(error);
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

TReplacementFile::TReplacementFile(const std::string& target) : target_(target) {
  if (Limits().BeforeOpening) Limits().BeforeOpening();
  const std::wstring wideTarget = Wide(target_);
  const DWORD existing = ::GetFileAttributesW(wideTarget.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES) {
    // A missing folder (3) or a bad name fails here, before anything is created.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) ThrowLastError();
  } else {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) throw Failure(ERROR_ACCESS_DENIED);
    // The read-only attribute is the user's protection of the file; it is honoured, not
    // cleared. (Under a system that maps it onto permissions, an administrator could write
    // anyway, so it is checked here rather than left to the rename.)
    if (existing & FILE_ATTRIBUTE_READONLY) throw Failure(ERROR_ACCESS_DENIED);
    // A file that we may not write, or that another program holds without sharing, is refused
    // now rather than after the whole image has been written beside it.
    const DWORD refused = Retried(
        [&] {
          const HANDLE probe =
              ::CreateFileW(wideTarget.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
          if (probe == INVALID_HANDLE_VALUE) return ::GetLastError();
          try {
            replaces_ = IdentityOfHandle(probe);
          } catch (...) {
            ::CloseHandle(probe);
            throw;
          }
          ::CloseHandle(probe);
          return DWORD{ERROR_SUCCESS};
        },
        false);
    if (refused != ERROR_SUCCESS) throw Failure(refused);
  }

  // The full path always holds a "\" before the target's own name.
  const std::wstring folder = wideTarget.substr(0, wideTarget.find_last_of(L'\\') + 1);
  for (int attempt = 0;; ++attempt) {
    const std::wstring temp = folder + TemporaryName();
    // Hidden and temporary until it takes the target's name, and deleted by the system if the
    // program ends before that. Should the file system refuse the deletion mark, the destructor
    // still removes the file on every way out that runs it.
    const HANDLE file =
        ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = Stored(file);
      temp_ = *utf16::ToUtf8(temp);  // made of the target's own name, so it converts exactly
      (void)MarkForDeletion(file, true);
      break;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100)
      throw Failure(error);
  }
}

TReplacementFile::~TReplacementFile() {
  // Nothing to report from here: the failure that stopped the write is already on its way.
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
  // The name is already in the system's form, so it needs converting only.
  if (committed_ || temp_.empty()) return;
  if (const std::optional<std::wstring> name = utf16::FromUtf8(temp_)) ::DeleteFileW(name->c_str());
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

void TReplacementFile::WriteAt(std::uint64_t offset,
                               std::span<const std::span<const std::uint8_t>> pieces) {
  // WriteFileGather wants page-sized pieces of an unbuffered file, so each piece goes on its own.
  for (const std::span<const std::uint8_t> piece : pieces) {
    WriteAt(offset, piece);
    offset += piece.size();
  }
}

std::uint64_t TReplacementFile::CopyFrom(const TInputFile&, std::uint64_t, std::uint64_t,
                                         std::uint64_t) {
  // Windows has no call that copies a range from one open file into another (only whole files,
  // or block clones on ReFS): the caller reads and writes.
  return 0;
}

bool TReplacementFile::GapsReadAsZeros() const {
  // Every byte of the image is written on Windows.
  return false;
}

void TReplacementFile::Commit(bool replaceExisting) {
  const std::wstring from = Wide(temp_);
  const std::wstring to = Wide(target_);

  // The final attributes are set while the file still has its temporary name, so that it never
  // stands under the target's name hidden, and the replacement takes them over as they are.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FinalAttributes(to);
  if (!::SetFileInformationByHandle(Handle(handle_), FileBasicInfo, &basic, sizeof basic))
    ThrowLastError();
  if (!::FlushFileBuffers(Handle(handle_))) ThrowLastError();
  if (Limits().BeforePlacing) Limits().BeforePlacing();

  // Renaming needs the file by its name, so it stays only while the system deletes it when its
  // last handle goes: between attempts it is marked again through a handle of its own.
  HANDLE guard = Handle(handle_);
  handle_ = -1;
  const auto unguard = [&] {
    if (guard == INVALID_HANDLE_VALUE) return DWORD{ERROR_SUCCESS};
    // Should the mark stay (a file system that never took it takes no clearing either, which is
    // harmless), closing deletes the file: the rename then finds none, and the target stays whole.
    (void)MarkForDeletion(guard, false);
    const BOOL closed = ::CloseHandle(guard);
    guard = INVALID_HANDLE_VALUE;
    return closed ? DWORD{ERROR_SUCCESS} : ::GetLastError();
  };
  const auto reguard = [&] {
    guard =
        ::CreateFileW(from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (guard != INVALID_HANDLE_VALUE) (void)MarkForDeletion(guard, true);
  };

  const auto rename = [&] {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? DWORD{ERROR_SUCCESS}
                                                                           : ::GetLastError();
  };
  // One step, never a delete and a rename: a failure at any point leaves the earlier file whole.
  // ReplaceFileW gives the new file the replaced one's identity: its access list, alternate
  // streams and creation time stay. Without a target, or when one must not be replaced, a plain
  // rename, which refuses a target that has appeared meanwhile.
  bool targetGone = false;
  const auto place = [&] {
    if (!replaceExisting) return rename();
    // A target that vanishes and reappears in between is met by the next round.
    for (int round = 0; round < 3; ++round) {
      // Whether the target may be replaced now is asked first: a target held by another
      // program is then reported as the sharing violation it is, and no implementation of
      // ReplaceFileW gets to leave a half-done replacement behind.
      const HANDLE probe = ::CreateFileW(to.c_str(), GENERIC_READ | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return ::GetLastError();
      if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
      if (::ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr))
        return DWORD{ERROR_SUCCESS};
      const DWORD replaceError = ::GetLastError();
      if (::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) return replaceError;
      // No target (any more), or ReplaceFileW removed it but could not move the new file in.
      targetGone = targetGone || replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
      if (const DWORD renameError = rename(); renameError != ERROR_ALREADY_EXISTS)
        return renameError;
    }
    return DWORD{ERROR_ALREADY_EXISTS};
  };
  const DWORD error = Retried(
      [&] {
        if (const DWORD unguarded = unguard(); unguarded != ERROR_SUCCESS) return unguarded;
        const DWORD placed = place();
        // While the next attempt is awaited, the file is the system's to delete again, unless it
        // is all that is left of the image because the earlier file is gone.
        if (placed != ERROR_SUCCESS && !targetGone) reguard();
        return placed;
      },
      true);
  // The earlier file is gone and the new image stands only under its temporary name: it stays.
  committed_ = error == ERROR_SUCCESS || targetGone;
  if (guard != INVALID_HANDLE_VALUE) ::CloseHandle(guard);
  if (error == ERROR_SUCCESS) return;
  if (!replaceExisting && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
    throw ETargetExists(SystemText(error));
  throw Failure(error);
}

void TByteBuffer::TFree::operator()(std::uint8_t* block) const noexcept { std::free(block); }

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

bool NamesAreOneFile(const std::string&, const std::string& first, const std::string& second) {
  return FoldedName(first) == FoldedName(second);
}

bool SpellingsOfOneFile(const std::string&, const std::string&) { return false; }

void ReserveStandardStreams() {}

int InOutCodeOf(int systemError) { return InOutCode(static_cast<DWORD>(systemError)); }

// Windows sends no signal for a file-size limit, and its console ends programs otherwise.
void PrepareProcessForWriting() {}

void SetTransferLimitsForTesting(TTransferLimits limits) { Limits() = std::move(limits); }

}  // namespace platform
