#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux_file.h"
#include "platform/share_access.h"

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
// The inode flags of what name (in dirfd) opens, as chattr sets them; 0 when they cannot be read.
int InodeFlags(int dirfd, const char* name, int openFlags) {
  const int fd =
      Retried([&] { return ::openat(dirfd, name, openFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return flags;
}

// Gives the owning group's entry of the access list on fd no more than `others` (rwx bits), and
// says whether there is an access list at all. Its named users and groups and its mask stay: the
// new owning group's members were others to the replaced file, the people named there were not.
bool NarrowOwningGroupEntry(int fd, unsigned others) {
  static constexpr char name[] = "system.posix_acl_access";
  std::vector<char> value;
  for (;;) {
    const ssize_t size = Retried([&] { return ::fgetxattr(fd, name, nullptr, 0); });
    if (size < 0) {
      if (errno == ENODATA || errno == EOPNOTSUPP) return false;
      ThrowErrno();
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = Retried([&] { return ::fgetxattr(fd, name, value.data(), value.size()); });
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) ThrowErrno();
  }
  // A version word, then entries of a tag and a permission (16 bits each) and an id (32 bits),
  // little-endian.
  constexpr std::size_t header = 4, entry = 8;
  constexpr unsigned groupObject = 0x04;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(value[at]); };
  for (std::size_t at = header; at + entry <= value.size(); at += entry) {
    if ((byte(at) | (byte(at + 1) << 8)) != groupObject) continue;
    const unsigned permission = (byte(at + 2) | (byte(at + 3) << 8)) & others;
    value[at + 2] = static_cast<char>(permission & 0xFF);
    value[at + 3] = static_cast<char>(permission >> 8);
  }
  if (Retried([&] { return ::fsetxattr(fd, name, value.data(), value.size(), 0); }) != 0)
    ThrowErrno();
  return true;
}

// An attribute's value: by path (from) or by descriptor (to). Nothing, errno set, where it cannot
// be read.
std::optional<std::vector<std::byte>> AttributeValue(
    const std::function<ssize_t(void*, std::size_t)>& get) {
  for (;;) {
    const ssize_t size = Retried([&] { return get(nullptr, 0); });
    if (size < 0) return std::nullopt;
    std::vector<std::byte> value(static_cast<std::size_t>(size));
    const ssize_t got = Retried([&] { return get(value.data(), value.size()); });
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

bool OnSmbShare(int fd) {
  struct statfs where {};
  if (::fstatfs(fd, &where) != 0) return false;
  // Compared as unsigned: the field's type and sign differ between architectures. SMB 1 and SMB 2
  // or 3, as the kernel's client names them.
  const auto type = static_cast<std::uint32_t>(where.f_type);
  return type == 0xFF534D42 || type == 0xFE534D42;
}

// The refusal that keeps the old file, for what a file system will not do with permissions; a
// failure of the file system itself (a server gone) is reported as what it is.
[[noreturn]] void RefuseForPermissions(const char* why, int error) {
  switch (error) {
    case 0:
    case EOPNOTSUPP:
    case ENODATA:
    case EACCES:
    case EPERM:
    case EINVAL:
    case E2BIG:
      throw EInOutError::Because(5, std::string("Was kept, since ") + why,
                                 error != 0 ? std::strerror(error) : std::string());
    default:
      throw Failure(error);
  }
}

// On an SMB share the permissions a Linux client shows are its mount's (file_mode), not the
// server's: the server gives a new file its own defaults, often readable by all its users where
// the replaced file was not. The server's own list of who may do what (its security descriptor's
// access list) is narrowed from the replaced file's, given to the new file and read back from it;
// where the share will not show it, take it or keep it no wider, the old file stays.
void KeepShareAccess(const std::string& from, int to) {
  static constexpr char name[] = "system.cifs_acl";
  const std::optional<std::vector<std::byte>> replaced = AttributeValue(
      [&](void* value, std::size_t size) { return ::getxattr(from.c_str(), name, value, size); });
  if (!replaced)
    RefuseForPermissions(
        "this share does not tell who may open it, so the new image could be open to more "
        "people",
        errno);
  const auto readBack = [&] {
    return AttributeValue(
        [&](void* value, std::size_t size) { return ::fgetxattr(to, name, value, size); });
  };
  const std::optional<std::vector<std::byte>> fresh = readBack();
  if (!fresh) RefuseForPermissions("this share does not tell who may open the new image", errno);
  const std::optional<std::vector<std::byte>> wanted = NarrowedAccess(*replaced, *fresh);
  if (!wanted)
    RefuseForPermissions(
        "this share tells who may open it in a form not understood here, so the new image could "
        "be open to more people",
        0);
  if (Retried([&] { return ::fsetxattr(to, name, wanted->data(), wanted->size(), 0); }) != 0)
    RefuseForPermissions(
        "this share does not let its permissions be given to the new image, which would be "
        "open to more people",
        errno);
  const std::optional<std::vector<std::byte>> got = readBack();
  if (!got) RefuseForPermissions("this share does not tell who may open the new image", errno);
  if (!GrantsNoMoreThan(*got, *replaced))
    RefuseForPermissions("this share would give the new image wider permissions than it has", 0);
}

// "user:group" of a file, by name where the system knows one, else by number.
std::string OwnerName(const struct stat& st) {
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* foundUser = nullptr;
  group owning{};
  group* foundGroup = nullptr;
  std::string name =
      ::getpwuid_r(st.st_uid, &user, buffer.data(), buffer.size(), &foundUser) == 0 &&
              foundUser != nullptr
          ? std::string(user.pw_name)
          : std::to_string(st.st_uid);
  name += ':';
  name += ::getgrgid_r(st.st_gid, &owning, buffer.data(), buffer.size(), &foundGroup) == 0 &&
                  foundGroup != nullptr
              ? std::string(owning.gr_name)
              : std::to_string(st.st_gid);
  return name;
}

}  // namespace

std::string FolderRefusesRemoval(int dirfd, const std::string& path) {
  const std::string folder = dirfd == AT_FDCWD ? FolderOf(path) : ".";
  const int flags = InodeFlags(dirfd, folder.c_str(), O_RDONLY | O_DIRECTORY);
  if ((flags & FS_IMMUTABLE_FL) != 0)
    return "Is in an immutable folder (chattr +i), where nothing can be written";
  if ((flags & FS_APPEND_FL) != 0)
    return "Is in an append-only folder (chattr +a), where nothing written could be removed or "
           "replaced again; nothing is written there";
  return {};
}

std::string FileRefusesReplacing(int dirfd, const std::string& name) {
  const int flags = InodeFlags(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW);
  if ((flags & FS_IMMUTABLE_FL) != 0) return "Is immutable (chattr +i) and cannot be replaced";
  if ((flags & FS_APPEND_FL) != 0) return "Is append-only (chattr +a) and cannot be replaced";
  return {};
}

std::optional<TOwnershipChange> CarryOverAttributes(const std::string& from,
                                                    const struct stat& existing, int to) {
  // The access list first, so that the mode set below sets the same mask it has.
  CopyAttributes(from, to);

  // The owner and the group: both where the user may (the administrator); else the group alone,
  // where the user is one of its members. Anyone else who may write the folder ends up owning the
  // new file, as with any program that saves by renaming.
  struct stat made {};
  if (::fstat(to, &made) != 0) ThrowErrno();
  if (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) {
    if (::fchown(to, existing.st_uid, existing.st_gid) != 0 && made.st_gid != existing.st_gid)
      (void)!::fchown(to, static_cast<uid_t>(-1), existing.st_gid);
    if (::fstat(to, &made) != 0) ThrowErrno();
  }

  // The replaced file's permissions, never wider: where the group changed, its members were others
  // to the replaced file and get no more than others had; a new owner or group takes no set-id bit.
  mode_t mode = existing.st_mode & 07777;
  const bool ownerChanged = made.st_uid != existing.st_uid;
  const bool groupChanged = made.st_gid != existing.st_gid;
  if (ownerChanged) mode &= ~mode_t{S_ISUID};
  if (groupChanged) {
    mode &= ~mode_t{S_ISGID};
    // With an access list the group bits are its mask, which its named entries need; its owning
    // group's own entry is narrowed instead.
    if (!NarrowOwningGroupEntry(to, mode & 07))
      mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
  }
  if (::fchmod(to, mode) != 0) {
    const int error = errno;
    // A file system that keeps no permissions of its own (FAT through FUSE) cannot change them;
    // that is no failure as long as the new file grants nothing the old one did not.
    struct stat now {};
    const bool unsupported = error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
    if (!unsupported || ::fstat(to, &now) != 0 || (now.st_mode & 07777 & ~mode) != 0)
      throw Failure(error);
  }
  // Read back: a file system may accept a mode and keep another (a share's server, a FUSE mount
  // with a mask of its own).
  struct stat kept {};
  if (::fstat(to, &kept) != 0) ThrowErrno();
  if ((kept.st_mode & 07777 & ~mode) != 0)
    RefuseForPermissions("this file system would give the new image wider permissions than it has",
                         0);
  if (OnSmbShare(to)) KeepShareAccess(from, to);
  if (!ownerChanged && !groupChanged) return std::nullopt;
  return TOwnershipChange{OwnerName(existing), OwnerName(made), groupChanged};
}

}  // namespace platform
