#pragma once

// What the Linux file layer's files share: the failure an errno stands for, the handling every
// call gets, and the entry points of the signal clean-up and of the attributes a replaced file
// passes on.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "firmware/file_identity.h"
#include "firmware/in_out_error.h"

namespace platform {

// The failure for an errno, with the system's own words for it (error_codes.cpp).
EInOutError Failure(int error);
[[noreturn]] void ThrowErrno();

// Repeats a call that a signal interrupted before it did anything, as POSIX allows for these.
template <class TCall>
auto Retried(TCall call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

inline int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

inline std::size_t Allowed(const std::function<std::size_t(std::size_t)>& limit,
                           std::size_t wanted) {
  return limit ? std::min(limit(wanted), wanted) : wanted;
}

inline std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

inline TFileIdentity IdentityOfStat(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The signal clean-up (signals.cpp): the names of temporary files that exist on disk while an
// image is written, so that a signal that ends the program can remove them first. A name is
// entered before its file is created and forgotten after the file is gone or renamed, so no moment
// leaves a file unlisted. SignalPath is the path by which the handler reaches a name in a held
// folder (or the name itself, when the folder is not held, AT_FDCWD).
void EnterPending(const std::string& name);
void ForgetPending(const std::string& name);
std::string SignalPath(int folder, const std::string& name);

// The attributes and access lists of a replaced file (attributes.cpp): gives the new file `to` what
// the file at `from`, as `existing` found it, has: exactly its extended attributes, the access list
// among them, its permissions and, where the user may keep them, its owner and group. Where the
// group cannot be kept, the new group gets no more than others had. Fails rather than leave the new
// file open to more people, or carrying less, than the file it replaces. Returns what became of the
// owner and the group where they changed.
std::optional<TOwnershipChange> CarryOverAttributes(const std::string& from,
                                                    const struct stat& existing, int to);

// Why nothing may be given a name in the folder (dirfd, or path's folder when it is AT_FDCWD):
// a name made there could not be removed or replaced again (append-only), or not even be made
// (immutable), so that a temporary file or a probe would stay for good. Empty when the folder has
// neither flag, or when its flags cannot be read (writing there then finds its own failure).
std::string FolderRefusesRemoval(int dirfd, const std::string& path);

// Why an existing file (name in dirfd) cannot be replaced: it is append-only or immutable. Empty
// when it may be, or when its flags cannot be read.
std::string FileRefusesReplacing(int dirfd, const std::string& name);

}  // namespace platform
