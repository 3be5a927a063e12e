#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "linux_file.h"

namespace platform {
namespace {

std::vector<char> AttributeNames(const std::function<ssize_t(char*, std::size_t)>& list) {
  for (;;) {
    const ssize_t size = Retried([&] { return list(nullptr, 0); });
    if (size < 0) {
      if (errno == EOPNOTSUPP) return {};  // a file system without attributes has none to keep
      ThrowErrno();
    }
    if (size == 0) return {};  // most files have none: no need to ask again
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = Retried([&] { return list(names.data(), names.size()); });
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) ThrowErrno();  // more names appeared meanwhile: ask again
  }
}

std::vector<std::string> Split(const std::vector<char>& names) {
  std::vector<std::string> split;
  for (std::size_t at = 0; at < names.size();) {
    split.emplace_back(&names[at]);
    at += split.back().size() + 1;
  }
  return split;
}

// Gives the new file exactly the extended attributes of the file it replaces, the access list
// (system.posix_acl_access) among them, and no others (an access list inherited from the folder's
// default list goes). An attribute that cannot be carried over fails the write, since the image
// would otherwise be open to more people, or carry less, than the file it replaces.
void CopyAttributes(const std::string& from, int to) {
  const std::vector<std::string> wanted = Split(AttributeNames(
      [&](char* list, std::size_t size) { return ::listxattr(from.c_str(), list, size); }));
  for (const std::string& name : wanted) {
    std::vector<char> value;
    ssize_t size = 0;
    for (;;) {
      size = Retried([&] { return ::getxattr(from.c_str(), name.c_str(), nullptr, 0); });
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        size = Retried(
            [&] { return ::getxattr(from.c_str(), name.c_str(), value.data(), value.size()); });
      }
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      ThrowErrno();
    }
    if (Retried([&] {
          return ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0);
        }) != 0)
      ThrowErrno();
  }
  const std::vector<std::string> present = Split(
      AttributeNames([&](char* list, std::size_t size) { return ::flistxattr(to, list, size); }));
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) ThrowErrno();
  }
}

// The path by which a signal handler reaches a name in a held folder (or the name itself, when the
}  // namespace

void CarryOverAttributes(const std::string& from, const struct stat& existing, int to) {
  // The access list first, so that the mode below sets the same mask it has. A replaced file keeps
  // its permissions. Its owner can be kept only by a privileged user; anyone else who may write
  // the folder ends up owning the new file, as with any program that saves by renaming, so a
  // refused chown is not a failure.
  CopyAttributes(from, to);
  if (::fchmod(to, existing.st_mode & 07777) != 0) {
    const int error = errno;
    // A file system that keeps no permissions of its own (FAT through FUSE) cannot change them;
    // that is no failure as long as the new file grants nothing the old one did not.
    struct stat made {};
    const bool unsupported = error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
    if (!unsupported || ::fstat(to, &made) != 0 ||
        (made.st_mode & 07777 & ~(existing.st_mode & 07777)) != 0)
      throw Failure(error);
  }
  if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
    (void)!::fchown(to, existing.st_uid, existing.st_gid);
}

}  // namespace platform
