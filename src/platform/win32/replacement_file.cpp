#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "firmware/utf16.h"
#include "platform/file.h"
#include "temporary_name.h"
#include "transfer_limits.h"
#include "win32_file.h"

namespace platform {
namespace {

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

// The finished temporary file on its way to the target's name, one step at a time, so that a
// failure at any point leaves the earlier file whole: never a delete and a rename. Renaming needs
// the file by its name, so it stays only while the system deletes it when its last handle goes
// (the guard); between attempts it is marked again through a handle of its own.
class TPlacement {
 public:
  TPlacement(HANDLE guard, std::wstring from, std::wstring to)
      : guard_(guard), from_(std::move(from)), to_(std::move(to)) {}
  ~TPlacement() {
    if (guard_ != INVALID_HANDLE_VALUE) ::CloseHandle(guard_);
  }
  TPlacement(const TPlacement&) = delete;
  TPlacement& operator=(const TPlacement&) = delete;

  // One attempt to give the file the target's name. While the next attempt is awaited, the file is
  // the system's to delete again, unless it is all that is left of the image because the earlier
  // file is gone.
  DWORD Attempt(bool replaceExisting) {
    if (const DWORD unguarded = Unguard(); unguarded != ERROR_SUCCESS) return unguarded;
    const DWORD placed = replaceExisting ? Replace() : Rename();
    if (placed != ERROR_SUCCESS && !targetGone_) Reguard();
    return placed;
  }

  // Whether the earlier file was removed while the new one could not take its name.
  bool TargetGone() const { return targetGone_; }

 private:
  DWORD Unguard() {
    if (guard_ == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
    // Should the mark stay (a file system that never took it takes no clearing either, which is
    // harmless), closing deletes the file: the rename then finds none, and the target stays whole.
    (void)MarkForDeletion(guard_, false);
    const BOOL closed = ::CloseHandle(guard_);
    guard_ = INVALID_HANDLE_VALUE;
    return closed ? ERROR_SUCCESS : ::GetLastError();
  }

  void Reguard() {
    guard_ =
        ::CreateFileW(from_.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (guard_ != INVALID_HANDLE_VALUE) (void)MarkForDeletion(guard_, true);
  }

  // A plain rename, which refuses a target that has appeared meanwhile.
  DWORD Rename() const {
    return ::MoveFileExW(from_.c_str(), to_.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                             : ::GetLastError();
  }

  // ReplaceFileW gives the new file the replaced one's identity: its access list, alternate
  // streams and creation time stay. Without a target a plain rename. A target that vanishes and
  // reappears in between is met by the next round.
  DWORD Replace() {
    for (int round = 0; round < 3; ++round) {
      if (const DWORD held = TargetHeld(); held != ERROR_SUCCESS) return held;
      if (::ReplaceFileW(to_.c_str(), from_.c_str(), nullptr, 0, nullptr, nullptr))
        return ERROR_SUCCESS;
      const DWORD replaceError = ::GetLastError();
      if (::GetFileAttributesW(to_.c_str()) != INVALID_FILE_ATTRIBUTES) return replaceError;
      // No target (any more), or ReplaceFileW removed it but could not move the new file in.
      targetGone_ = targetGone_ || replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
      if (const DWORD renameError = Rename(); renameError != ERROR_ALREADY_EXISTS)
        return renameError;
    }
    return ERROR_ALREADY_EXISTS;
  }

  // Whether the target may be replaced now: a target held by another program is then reported as
  // the sharing violation it is, and no implementation of ReplaceFileW gets to leave a half-done
  // replacement behind. A missing target may be.
  DWORD TargetHeld() const {
    const HANDLE probe = ::CreateFileW(to_.c_str(), GENERIC_READ | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    ::CloseHandle(probe);
    return ERROR_SUCCESS;
  }

  HANDLE guard_;
  std::wstring from_;
  std::wstring to_;
  bool targetGone_ = false;
};

// Whether the nearest part of the path that exists is a file, where a folder should be: Windows
// says of both that the path is not found.
bool AFileOnTheWay(std::wstring path) {
  for (;;) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    path.erase(slash);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& target) : target_(target) {
  if (Limits().BeforeOpening) Limits().BeforeOpening();
  const std::wstring wideTarget = Wide(target_);
  const DWORD existing = ::GetFileAttributesW(wideTarget.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES) {
    // A missing folder or a bad name fails here, before anything is created.
    const DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND)
      throw EInOutError::Because(3,
                                 AFileOnTheWay(wideTarget)
                                     ? "A part of the path is a file, not a folder"
                                     : "The folder does not exist",
                                 SystemText(error));
    if (error != ERROR_FILE_NOT_FOUND) throw Failure(error);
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

std::unique_ptr<TInputFile> TReplacementFile::OpenReplaced() const {
  if (!replaces_) return nullptr;
  const HANDLE file = ::CreateFileW(Wide(target_).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return nullptr;
    throw Failure(error);
  }
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<TInputFile>(new TInputFile(Stored(file)));
}

std::optional<std::uint64_t> TReplacementFile::ReplacedSize() const {
  if (!replaces_) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Wide(target_).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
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

  TPlacement placement(Handle(handle_), from, to);
  handle_ = -1;
  const DWORD error = Retried(
      [&] {
        const DWORD attempt = placement.Attempt(replaceExisting);
        if (attempt != ERROR_SUCCESS && Limits().PlacingRefused)
          Limits().PlacingRefused(static_cast<int>(attempt));
        return attempt;
      },
      true);
  // The earlier file is gone and the new image stands only under its temporary name: it stays.
  committed_ = error == ERROR_SUCCESS || placement.TargetGone();
  if (error == ERROR_SUCCESS) return;
  if (!replaceExisting && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
    throw ETargetExists(SystemText(error));
  throw Failure(error);
}

}  // namespace platform
