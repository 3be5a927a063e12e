#pragma once

// What the Windows file layer's files share: the failure a system error code stands for, handles
// and offsets as the calls take them, a file's identity, and the rules by which a name is known
// for a device, a stream or a pattern without asking the system.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "firmware/file_identity.h"
#include "firmware/in_out_error.h"
#include "platform/system_path_win32.h"

namespace platform {

// The failure for a system error code, with the system's own words for it (error_codes.cpp).
EInOutError Failure(DWORD error);
[[noreturn]] void ThrowLastError();
// The system's own description of an error, in the user's language, on one line.
std::string SystemText(DWORD error);

inline HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t Stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

inline std::size_t Allowed(const std::function<std::size_t(std::size_t)>& limit,
                           std::size_t wanted) {
  // One call moves at most what a DWORD counts; our files are far smaller anyway.
  wanted = std::min<std::size_t>(wanted, 0x7FFF'F000);
  return limit ? std::min(limit(wanted), wanted) : wanted;
}

inline OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

inline std::wstring Wide(const std::string& path) { return SystemPath(path); }

inline TFileIdentity IdentityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) ThrowLastError();
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Names (device_names.cpp).
// Whether the system would take the path for a device rather than a file, by its spelling alone.
bool IsDeviceName(std::wstring_view path);
// Whether the name as typed is a device, although the full path the system makes of it is not.
bool IsTypedDeviceName(const std::string& path);
// Whether the last part of a full path holds a colon, naming a stream of a file.
bool IsStreamName(std::wstring_view fullPath);
// Whether the last part of the path holds a wildcard.
bool IsPatternName(std::wstring_view path);

}  // namespace platform
