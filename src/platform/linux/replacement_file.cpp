#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "linux_file.h"
#include "platform/file.h"
#include "temporary_name.h"
#include "transfer_limits.h"

namespace platform {
namespace {

// Whether a file opened with O_TMPFILE can be given a name by an ordinary user: through its
// /proc/self/fd entry.
bool CanNameUnnamedFiles() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// The failure of making something in the target's folder: where the folder is not there at all,
// that is what is wrong, not a missing file.
EInOutError FolderFailure(int error) {
  if (error == ENOENT)
    return EInOutError::Because(3, "The folder does not exist", std::strerror(error));
  return Failure(error);
}

// The failure of the rename that replaces target in folder, errno telling why.
[[noreturn]] void ThrowReplaceFailure(int folder, const std::string& target) {
  const int error = errno;
  // Some file systems (FAT through newer FUSE drivers) refuse to rename over an existing file.
  // Moving the old file aside first would leave the name empty for a moment, and a power cut then
  // would leave neither file under it: the old file is kept instead, and the user told why.
  struct stat standing {};
  if ((error == EEXIST || error == ENOTEMPTY) &&
      ::fstatat(folder, target.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(standing.st_mode))
    throw EInOutError::Because(
        80,
        "Was kept, since this file system cannot replace a file in one step: remove it first or "
        "choose another name",
        std::strerror(error));
  throw Failure(error);
}

// The target's folder opened (not for reading, only to be reached), so that it is that very folder
// whatever is renamed or replaced on the way later, and the target's name in it. Unheld, the folder
// is AT_FDCWD and the name the whole path, which the same calls take as well.
struct TAnchoredTarget {
  int Folder = AT_FDCWD;
  std::string Name;
  std::optional<struct stat> Found;  // what stands at the name, as stat would give it
};

// Follows symbolic links at target itself (not in its folders) to the name that is to be replaced,
// holding the folder of each name it looks at and keeping the last: the file is then made, checked
// and placed in one folder, the one that was looked at. Without /proc (where a signal handler could
// not name a file in a held folder) or for a name that is no file's name (empty, "." or ".."), the
// path is looked at as it is.
TAnchoredTarget AnchorTarget(const std::string& target) {
  std::string path = target;
  for (int hops = 0; hops < 40; ++hops) {
    TAnchoredTarget anchored;
    const auto slash = path.find_last_of('/');
    anchored.Name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string& name = anchored.Name;
    if (CanNameUnnamedFiles() && !name.empty() && name != "." && name != "..") {
      anchored.Folder =
          Retried([&] { return ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
      if (anchored.Folder < 0) throw FolderFailure(errno);
    } else {
      anchored.Name = path;
    }
    const auto release = [&] {
      if (anchored.Folder != AT_FDCWD) ::close(anchored.Folder);
    };
    struct stat st {};
    if (::fstatat(anchored.Folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (error == ENOENT) return anchored;
      release();
      throw Failure(error);
    }
    if (!S_ISLNK(st.st_mode)) {
      anchored.Found = st;
      return anchored;
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlinkat(anchored.Folder, name.c_str(), link.data(), link.size());
    const int error = errno;
    release();
    if (n <= 0) throw Failure(n < 0 ? error : ENOENT);
    link.resize(static_cast<std::size_t>(n));
    // A relative link leads on from the folder it stands in.
    path = (link.front() == '/') ? link : FolderOf(path) + "/" + link;
  }
  throw Failure(ELOOP);
}

// Makes a hidden name beside target (in folder, as TAnchoredTarget has them) by `make`, which gets
// a fresh candidate and returns its result, repeating while the name is taken. The name is entered
// as pending before its file can exist.
std::string MakeHiddenName(int folder, const std::string& target,
                           const std::function<int(const char*)>& make) {
  const std::string prefix = folder == AT_FDCWD ? FolderOf(target) + "/" : std::string();
  for (int attempt = 0;; ++attempt) {
    std::string name = prefix + ".ktr-" + RandomNamePart(12) + ".tmp";
    EnterPending(SignalPath(folder, name));
    if (make(name.c_str()) >= 0) return name;
    const int error = errno;
    ForgetPending(SignalPath(folder, name));
    if (error != EEXIST || attempt == 100) throw FolderFailure(error);
  }
}

// Removes a temporary file made by MakeHiddenName, and its pending entry.
void RemoveHidden(int folder, const std::string& name) {
  ::unlinkat(folder, name.c_str(), 0);
  ForgetPending(SignalPath(folder, name));
}

// Flushes the folder, which makes the new name itself durable. The file is complete under its name
// by now and stays there; a flush that fails is told all the same, since a power cut could still
// take the name back. A folder that may not be read (write and search only) or a file system that
// does not flush folders leaves nothing to flush.
void SyncFolder(int folder, const std::string& target) {
  const int readable = Retried([&] {
    return ::openat(folder, folder == AT_FDCWD ? FolderOf(target).c_str() : ".",
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (readable < 0) {
    if (errno == EACCES || errno == EPERM) return;
    throw EUnflushedName(Failure(errno));
  }
  const int flushed = ::fsync(readable);
  const int error = errno;
  ::close(readable);
  if (flushed == 0 || error == EINVAL || error == EROFS || error == ENOSYS || error == ENOTSUP)
    return;
  throw EUnflushedName(Failure(error));
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& target) {
  if (Limits().BeforeOpening) Limits().BeforeOpening();
  TAnchoredTarget anchored = AnchorTarget(target);
  // The name and what stands there come from one look, which the initialiser list cannot share.
  // cppcheck-suppress useInitializationList
  target_ = std::move(anchored.Name);
  folder_ = anchored.Folder;
  const bool replaces = anchored.Found.has_value();
  struct stat existing {};
  if (replaces) {
    existing = *anchored.Found;
    replaces_ = IdentityOfStat(existing);
  }
  // The destructor does not run for a constructor that throws: until the end, a failure closes
  // the held folder, after what was made in it is gone.
  struct TCloseOnFailure {
    std::intptr_t& Folder;
    bool Kept = false;
    ~TCloseOnFailure() {
      if (!Kept && Folder >= 0) ::close(Fd(Folder));
    }
  } closeOnFailure{folder_};

  if (replaces) {
    if (S_ISDIR(existing.st_mode)) throw Failure(EISDIR);
    // Renaming over a device or a FIFO would remove it rather than write into it.
    if (!S_ISREG(existing.st_mode)) throw Failure(EACCES);
    // A file without write permission is read-only for everybody, root included, as it is on
    // Windows: the user protected it on purpose.
    if ((existing.st_mode & 0222) == 0) throw Failure(EACCES);
    if (::faccessat(Fd(folder_), target_.c_str(), W_OK, AT_EACCESS) != 0) ThrowErrno();
    if (const std::string why = FileRefusesReplacing(Fd(folder_), target_); !why.empty())
      throw EInOutError::Because(5, why);
  }
  // Nothing is given a name in a folder where it could not be removed again, not even a temporary
  // file that would stay if the write failed.
  if (const std::string why = FolderRefusesRemoval(Fd(folder_), target_); !why.empty())
    throw EInOutError::Because(5, why);

  // A replacement starts private to its owner and is opened up only as far as the file it
  // replaces, once that file's access list is in place; a new file gets what the umask gives.
  const mode_t startMode = replaces ? 0600 : 0666;
  const int folder = Fd(folder_);
  // Without a name the image cannot be seen, opened or left behind by anyone before Commit, not
  // even after a kill or a power cut. File systems without O_TMPFILE get a hidden name instead.
  int fd = -1;
  if (CanNameUnnamedFiles()) {
    const std::string where = folder == AT_FDCWD ? FolderOf(target_) : ".";
    fd = Retried(
        [&] { return ::openat(folder, where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, startMode); });
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      throw FolderFailure(errno);
  }
  if (fd < 0) {
    temp_ = MakeHiddenName(folder, target_, [&](const char* name) {
      fd = Retried([&] {
        return ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, startMode);
      });
      return fd;
    });
  }
  handle_ = fd;

  // The destructor does not run for a constructor that throws, so a failure from here on closes
  // and removes what was made itself.
  try {
    if (replaces) ownership_ = CarryOverAttributes(SignalPath(folder, target_), existing, fd);
  } catch (...) {
    ::close(fd);
    handle_ = -1;
    if (!temp_.empty()) RemoveHidden(folder, temp_);
    throw;
  }
  closeOnFailure.Kept = true;
}

void TReplacementFile::RemoveTemporaryAfter(const EInOutError& failure) {
  // Removed at once, while the failure is fresh: on a share whose server went away, the removal
  // fails too, and the user is then told which file was left behind.
  if (!committed_ && !temp_.empty()) {
    if (handle_ >= 0) ::close(Fd(handle_));
    handle_ = -1;
    const int removed = ::unlinkat(Fd(folder_), temp_.c_str(), 0);
    const int error = errno;
    ForgetPending(SignalPath(Fd(folder_), temp_));
    const std::string left = temp_;
    temp_.clear();
    if (removed != 0 && error != ENOENT)
      throw EInOutError::Because(failure.ErrorCode(),
                                 std::string(failure.what()) + "; its temporary file " + left +
                                     " was left beside it and could not be removed (" +
                                     std::strerror(error) + ")",
                                 failure.SystemText());
  }
}

TReplacementFile::~TReplacementFile() {
  // Nothing to report from here: the failure that stopped the write is already on its way.
  if (handle_ >= 0) ::close(Fd(handle_));
  if (!committed_ && !temp_.empty()) RemoveHidden(Fd(folder_), temp_);
  // Last: the temporary name above is reached through it.
  if (folder_ >= 0) ::close(Fd(folder_));
}

void TReplacementFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) try {
  while (!bytes.empty()) {
    const std::size_t wanted = Allowed(Limits().Write, bytes.size());
    if (Limits().WriteFailure) {
      if (const int error = Limits().WriteFailure(); error != 0) throw Failure(error);
    }
    const ssize_t n = ::pwrite(Fd(handle_), bytes.data(), wanted, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    if (n == 0) throw EInOutError(101);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
} catch (const EInOutError& failure) {
  RemoveTemporaryAfter(failure);
  throw;
}

void TReplacementFile::WriteAt(std::uint64_t offset,
                               std::span<const std::span<const std::uint8_t>> pieces) try {
  std::vector<iovec> rest;
  rest.reserve(pieces.size());
  for (const std::span<const std::uint8_t> piece : pieces)
    if (!piece.empty()) rest.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
  std::vector<iovec> call;
  for (std::size_t first = 0; first < rest.size();) {
    // One call takes at most IOV_MAX pieces, and no more bytes than a test allows.
    const std::size_t last = std::min<std::size_t>(rest.size(), first + IOV_MAX);
    std::size_t total = 0;
    for (std::size_t i = first; i < last; ++i) total += rest[i].iov_len;
    std::size_t wanted = Allowed(Limits().Write, total);
    call.clear();
    for (std::size_t i = first; i < last && wanted > 0; ++i) {
      call.push_back({rest[i].iov_base, std::min(rest[i].iov_len, wanted)});
      wanted -= call.back().iov_len;
    }
    if (Limits().WriteFailure) {
      if (const int error = Limits().WriteFailure(); error != 0) throw Failure(error);
    }
    const ssize_t n = call.empty()
                          ? 0
                          : ::pwritev(Fd(handle_), call.data(), static_cast<int>(call.size()),
                                      static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    if (n == 0) throw EInOutError(101);
    offset += static_cast<std::uint64_t>(n);
    for (auto stored = static_cast<std::size_t>(n); stored > 0;) {
      const std::size_t part = std::min(stored, rest[first].iov_len);
      rest[first].iov_base = static_cast<std::uint8_t*>(rest[first].iov_base) + part;
      rest[first].iov_len -= part;
      stored -= part;
      if (rest[first].iov_len == 0) ++first;
    }
  }
} catch (const EInOutError& failure) {
  RemoveTemporaryAfter(failure);
  throw;
}

std::uint64_t TReplacementFile::CopyFrom(const TInputFile& from, std::uint64_t fromOffset,
                                         std::uint64_t offset, std::uint64_t length) try {
  std::uint64_t copied = 0;
  while (copied < length) {
    // One call moves at most what ssize_t can report.
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, std::uint64_t{1} << 30));
    wanted = Allowed(Limits().Copy, Allowed(Limits().Read, wanted));
    if (wanted == 0) return copied;
    wanted = Allowed(Limits().Write, wanted);
    if (wanted == 0) throw EInOutError(101);
    if (Limits().WriteFailure) {
      if (const int error = Limits().WriteFailure(); error != 0) throw Failure(error);
    }
    auto in = static_cast<off_t>(fromOffset + copied);
    auto out = static_cast<off_t>(offset + copied);
    const ssize_t n = ::copy_file_range(Fd(from.handle_), &in, Fd(handle_), &out, wanted, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return copied;  // the input ends here
    if (errno == EINTR) continue;
    // Only the image can be too large or out of room; anything else (EXDEV between file systems,
    // ENOSYS, EINVAL, EOPNOTSUPP, or a device error of either file) is sorted out by the caller's
    // own reads and writes, which name the file at fault.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) ThrowErrno();
    return copied;
  }
  return copied;
} catch (const EInOutError& failure) {
  RemoveTemporaryAfter(failure);
  throw;
}

std::unique_ptr<TInputFile> TReplacementFile::OpenReplaced() const {
  if (!replaces_) return nullptr;
  // The very name the write looked at, in the folder it holds, its links already followed.
  const int fd = Retried([&] {
    return ::openat(Fd(folder_), target_.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  });
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return nullptr;  // gone, or a link put there since
    ThrowErrno();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TInputFile>(new TInputFile(fd));
}

std::optional<std::uint64_t> TReplacementFile::ReplacedSize() const {
  if (!replaces_) return std::nullopt;
  struct statx st {};
  if (::statx(Fd(folder_), target_.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_SIZE,
              &st) != 0)
    return std::nullopt;
  return st.stx_size;
}

bool TReplacementFile::GapsReadAsZeros() const {
  struct statfs where {};
  if (::fstatfs(Fd(handle_), &where) != 0) return false;
  // Compared as unsigned: the field's type and sign differ between architectures.
  const auto type = static_cast<std::uint32_t>(where.f_type);
  return type == TMPFS_MAGIC || type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC ||
         type == BTRFS_SUPER_MAGIC;
}

void TReplacementFile::Commit(bool replaceExisting) try {
  if (Retried([&] { return ::fsync(Fd(handle_)); }) != 0) ThrowErrno();
  if (Limits().BeforePlacing) Limits().BeforePlacing();

  if (temp_.empty()) {
    // An unnamed file can only be linked to a name that is free. Without replacing, that is the
    // target itself, refused atomically if it exists; otherwise a hidden name that is then renamed
    // over the target, so the earlier file is replaced in one step as before.
    const std::string self = "/proc/self/fd/" + std::to_string(handle_);
    const auto linkTo = [&](const char* name) {
      return ::linkat(AT_FDCWD, self.c_str(), Fd(folder_), name, AT_SYMLINK_FOLLOW);
    };
    if (!replaceExisting) {
      if (linkTo(target_.c_str()) != 0) {
        if (errno == EEXIST) throw ETargetExists(std::strerror(EEXIST));
        ThrowErrno();
      }
      committed_ = true;
      FlushName();
      return;
    }
    temp_ = MakeHiddenName(Fd(folder_), target_, linkTo);
  }

  const int folder = Fd(folder_);
  if (replaceExisting) {
    if (::renameat(folder, temp_.c_str(), folder, target_.c_str()) != 0)
      ThrowReplaceFailure(folder, target_);
  } else {
    PlaceWithoutReplacing();
  }
  committed_ = true;
  ForgetPending(SignalPath(folder, temp_));
  FlushName();
} catch (const EInOutError& failure) {
  RemoveTemporaryAfter(failure);
  throw;
}

void TReplacementFile::FlushName() {
  // The data was flushed before the file took its name, but on btrfs only a flush of the file
  // itself after the rename or link carries the name to disk with it: without it a power cut
  // seconds after success left the name on an empty file. The folder is flushed for the others.
  const int flushed = Retried([&] { return ::fsync(Fd(handle_)); });
  const int error = errno;
  // Linux closes the descriptor even when close is interrupted.
  const int closed = ::close(Fd(handle_));
  const int closeError = errno;
  handle_ = -1;
  if (flushed != 0 && error != EINVAL && error != EROFS) throw EUnflushedName(Failure(error));
  if (closed != 0 && closeError != EINTR) throw EUnflushedName(Failure(closeError));
  SyncFolder(Fd(folder_), target_);
}

void TReplacementFile::PlaceWithoutReplacing() {
  // Whatever stands at the target, even if it came after every check, is refused by the very step
  // that gives the file its name: a rename that may not replace, or else a second link, which
  // never replaces, after which the temporary name goes.
  const int folder = Fd(folder_);
  if (::renameat2(folder, temp_.c_str(), folder, target_.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) throw ETargetExists(std::strerror(EEXIST));
  if (errno != EINVAL && errno != ENOSYS) ThrowErrno();
  if (::linkat(folder, temp_.c_str(), folder, target_.c_str(), 0) == 0) {
    // The image is in place under both names; the temporary one is only in the way now.
    (void)::unlinkat(folder, temp_.c_str(), 0);
    return;
  }
  if (errno == EEXIST) throw ETargetExists(std::strerror(EEXIST));
  // A file system that can neither (FAT, some FUSE ones): the narrow race is the best it allows.
  struct stat standing {};
  if (::fstatat(folder, target_.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
    throw ETargetExists(std::strerror(EEXIST));
  if (::renameat(folder, temp_.c_str(), folder, target_.c_str()) != 0) ThrowErrno();
}

}  // namespace platform
