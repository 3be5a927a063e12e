#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "firmware/in_out_error.h"
#include "firmware/platform_file.h"
#include "firmware/temporary_name.h"

namespace platform {
namespace {

TTransferLimits& Limits() {
  static TTransferLimits limits;
  return limits;
}

// Windows' catch-all code (ERROR_GEN_FAILURE, what Windows makes of an unsuccessful status it has
// no word for), for an errno that has no counterpart: it is never shown as another failure.
constexpr int UnknownSystemError = 31;

// Each errno the file calls can give, as the Windows system code of the same meaning. The
// codes the program names (2 to 5, 101) keep the meanings they have always had here.
int WindowsCodeOf(int error) {
  switch (error) {
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:  // a name the file system does not allow, as vfat refuses "a?b"
    case ELOOP:
      return 3;  // ERROR_PATH_NOT_FOUND, shown as "Invalid filename"
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOKEY:  // an encrypted folder whose key is not loaded, as EFS answers on Windows
      return 5;   // ERROR_ACCESS_DENIED
    case ENOSYS:
    case ESPIPE:
      return 1;  // ERROR_INVALID_FUNCTION
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EXDEV:
      return 17;  // ERROR_NOT_SAME_DEVICE
    case ENOMEDIUM:
      return 21;  // ERROR_NOT_READY: no medium in the drive
    case EBUSY:
    case ETXTBSY:
      return 32;  // ERROR_SHARING_VIOLATION
    case EAGAIN:
      return 33;  // ERROR_LOCK_VIOLATION: a mandatory lock, or a device that would block
    case EOPNOTSUPP:
      return 50;  // ERROR_NOT_SUPPORTED
    case ECONNRESET:
    case ECONNABORTED:
      return 64;  // ERROR_NETNAME_DELETED: a network share that went away
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case ENOSPC:
    case EDQUOT:
      return 101;  // the program's "Disk full", as for ERROR_DISK_FULL on Windows
    case ENOTEMPTY:
      return 145;  // ERROR_DIR_NOT_EMPTY
    case EFBIG:
    case EOVERFLOW:
      return 223;  // ERROR_FILE_TOO_LARGE
    case EINTR:
    case ECANCELED:
      return 995;  // ERROR_OPERATION_ABORTED, only where a call may not be repeated
    case ESTALE:
      return 1006;  // ERROR_FILE_INVALID: the file was changed away under an open handle
    // A failing card, stick or sector: reads, writes and the flush that finds a lost write-back
    // all give EIO, so the one device error code fits where read and write faults would guess.
    case EIO:
    case EREMOTEIO:
      return 1117;  // ERROR_IO_DEVICE
    case EMLINK:
      return 1142;  // ERROR_TOO_MANY_LINKS
    case ENXIO:
    case ENODEV:
      return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    case ENETUNREACH:
      return 1231;  // ERROR_NETWORK_UNREACHABLE
    case EHOSTUNREACH:
      return 1232;  // ERROR_HOST_UNREACHABLE
    case EUCLEAN:
    case EBADMSG:
      return 1392;  // ERROR_FILE_CORRUPT
    case ETIMEDOUT:
      return 1460;  // ERROR_TIMEOUT
    case EFAULT:
      return 1784;  // ERROR_INVALID_USER_BUFFER
    case ENOTCONN:
      return 2250;  // ERROR_NOT_CONNECTED: a network or FUSE file system that is gone
    default:
      return UnknownSystemError;
  }
}

// The failure for an errno, with the system's own words for it.
EInOutError Failure(int error) { return EInOutError(WindowsCodeOf(error), std::strerror(error)); }

[[noreturn]] void ThrowErrno() { throw Failure(errno); }

// Repeats a call that a signal interrupted before it did anything, as POSIX allows for these.
template <class TCall>
auto Retried(TCall call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

std::size_t Allowed(const std::function<std::size_t(std::size_t)>& limit, std::size_t wanted) {
  return limit ? std::min(limit(wanted), wanted) : wanted;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool CanNameUnnamedFiles();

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
      if (anchored.Folder < 0) ThrowErrno();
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

// The names of temporary files that exist on disk while an image is written, so that a signal
// that ends the program can remove them first. A name is entered before its file is created and
// cleared after the file is gone or renamed, so no moment leaves a file unlisted.
struct TPendingName {
  std::atomic<bool> Used{false};
  char Name[PATH_MAX] = {};
};
std::array<TPendingName, 4> pendingNames;
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

void EnterPending(const std::string& name) {
  if (name.size() >= PATH_MAX) return;  // the system refuses such a name anyway
  for (TPendingName& slot : pendingNames) {
    if (slot.Used.load()) continue;
    std::memcpy(slot.Name, name.c_str(), name.size() + 1);
    slot.Used.store(true);
    return;
  }
}

void ForgetPending(const std::string& name) {
  for (TPendingName& slot : pendingNames)
    if (slot.Used.load() && name == slot.Name) slot.Used.store(false);
}

extern "C" void RemovePendingAndDie(int signal) {
  for (TPendingName& slot : pendingNames)
    if (slot.Used.load()) ::unlink(slot.Name);
  // Dies of the signal itself, so that the parent sees the usual status (and a core is written
  // where the signal writes one): it is delivered with the default action as soon as this
  // handler returns and unblocks it. A fault that the returning instruction meets again ends
  // the program the same way.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(signal, &standard, nullptr);
  ::raise(signal);
}

#if defined(__linux__) && defined(__x86_64__)
// The C library keeps the first two real-time signals of the kernel (32 and 33) for its own use
// and refuses to let a program handle them, yet until it uses them they end the program like any
// other real-time signal. They are caught through the kernel itself, which on this machine wants
// a way back from the handler; the handler never returns, so that way is never taken.
struct TKernelSignalAction {
  void (*Handler)(int);
  unsigned long Flags;
  void (*Restorer)();
  std::uint64_t Mask;
};
constexpr unsigned long KernelRestorerFlag = 0x04000000;  // SA_RESTORER

extern "C" void NeverReturnedTo() { ::_exit(70); }

extern "C" void RemovePendingAndDieOfAReservedSignal(int signal) {
  for (TPendingName& slot : pendingNames)
    if (slot.Used.load()) ::unlink(slot.Name);
  // Delivered with the default action the moment the call that sends it returns, unblocked.
  const TKernelSignalAction standard{};
  ::syscall(SYS_rt_sigaction, signal, &standard, nullptr, sizeof(std::uint64_t));
  const std::uint64_t unblocked = std::uint64_t{1} << (signal - 1);
  ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &unblocked, nullptr, sizeof unblocked);
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
  ::_exit(128 + signal);  // not reached
}

void CatchReservedSignals() {
  for (int signal = 32; signal < SIGRTMIN; ++signal) {
    TKernelSignalAction current{};
    // Ignored, or in the C library's use already: left as it is.
    if (::syscall(SYS_rt_sigaction, signal, nullptr, &current, sizeof(std::uint64_t)) != 0 ||
        current.Handler != nullptr)
      continue;
    const TKernelSignalAction remove{RemovePendingAndDieOfAReservedSignal,
                                     SA_RESTART | KernelRestorerFlag, NeverReturnedTo, 0};
    ::syscall(SYS_rt_sigaction, signal, &remove, nullptr, sizeof(std::uint64_t));
  }
}
#else
void CatchReservedSignals() {}
#endif

// Whether a file opened with O_TMPFILE can be given a name by an ordinary user: through its
// /proc/self/fd entry.
bool CanNameUnnamedFiles() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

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
// folder is not held): the handler has only the list of pending paths to go by.
std::string SignalPath(int folder, const std::string& name) {
  return folder == AT_FDCWD ? name : "/proc/self/fd/" + std::to_string(folder) + "/" + name;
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
    if (error != EEXIST || attempt == 100) throw Failure(error);
  }
}

// Removes a temporary file made by MakeHiddenName, and its pending entry.
void RemoveHidden(int folder, const std::string& name) {
  ::unlinkat(folder, name.c_str(), 0);
  ForgetPending(SignalPath(folder, name));
}

void SyncFolder(int folder, const std::string& target) {
  // Flushing the folder makes the new name itself durable. The image is already complete under
  // its name by now, so a folder that cannot be flushed is no failure of the write: after a crash
  // it could only bring back the earlier file, whole, never a partial one.
  const int readable = ::openat(folder, folder == AT_FDCWD ? FolderOf(target).c_str() : ".",
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) {
    (void)::fsync(readable);
    ::close(readable);
  }
}

}  // namespace

TInputFile::TInputFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO given by mistake from hanging the program; regular files ignore it.
  const int fd =
      Retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (fd < 0) ThrowErrno();
  handle_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw Failure(error);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure(EISDIR);
  }
}

TInputFile::~TInputFile() { ::close(Fd(handle_)); }

TFileIdentity TInputFile::Identity() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) ThrowErrno();
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::uint64_t TInputFile::Size() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) ThrowErrno();
  return static_cast<std::uint64_t>(st.st_size);
}

void TInputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
  while (!into.empty()) {
    const std::size_t wanted = Allowed(Limits().Read, into.size());
    const ssize_t n = ::pread(Fd(handle_), into.data(), wanted, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    if (n == 0) throw EInOutError(100);
    into = into.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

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
    replaces_ = TFileIdentity{static_cast<std::uint64_t>(existing.st_dev),
                              static_cast<std::uint64_t>(existing.st_ino)};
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
  }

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
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowErrno();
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
    if (replaces) {
      // The target's access list first, so that the mode below sets the same mask it has. A
      // replaced file keeps its permissions. Its owner can be kept only by a privileged user;
      // anyone else who may write the folder ends up owning the new file, as with any program
      // that saves by renaming, so a refused chown is not a failure.
      CopyAttributes(SignalPath(folder, target_), fd);
      if (::fchmod(fd, existing.st_mode & 07777) != 0) {
        const int error = errno;
        // A file system that keeps no permissions of its own (FAT through FUSE) cannot change them;
        // that is no failure as long as the new file grants nothing the old one did not.
        struct stat made {};
        const bool unsupported = error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
        if (!unsupported || ::fstat(fd, &made) != 0 ||
            (made.st_mode & 07777 & ~(existing.st_mode & 07777)) != 0)
          throw Failure(error);
      }
      if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
        (void)!::fchown(fd, existing.st_uid, existing.st_gid);
    }
  } catch (...) {
    ::close(fd);
    handle_ = -1;
    if (!temp_.empty()) RemoveHidden(folder, temp_);
    throw;
  }
  closeOnFailure.Kept = true;
}

TReplacementFile::~TReplacementFile() {
  // Nothing to report from here: the failure that stopped the write is already on its way.
  if (handle_ >= 0) ::close(Fd(handle_));
  if (!committed_ && !temp_.empty()) RemoveHidden(Fd(folder_), temp_);
  // Last: the temporary name above is reached through it.
  if (folder_ >= 0) ::close(Fd(folder_));
}

void TReplacementFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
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
}

void TReplacementFile::WriteAt(std::uint64_t offset,
                               std::span<const std::span<const std::uint8_t>> pieces) {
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
}

std::uint64_t TReplacementFile::CopyFrom(const TInputFile& from, std::uint64_t fromOffset,
                                         std::uint64_t offset, std::uint64_t length) {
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
}

bool TReplacementFile::GapsReadAsZeros() const {
  struct statfs where {};
  if (::fstatfs(Fd(handle_), &where) != 0) return false;
  // Compared as unsigned: the field's type and sign differ between architectures.
  const auto type = static_cast<std::uint32_t>(where.f_type);
  return type == TMPFS_MAGIC || type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC ||
         type == BTRFS_SUPER_MAGIC;
}

void TReplacementFile::Commit(bool replaceExisting) {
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
      const int closed = ::close(Fd(handle_));
      handle_ = -1;
      if (closed != 0 && errno != EINTR) {
        // Linked a moment ago under a name that was free, so the file there is this one.
        const int error = errno;
        ::unlinkat(Fd(folder_), target_.c_str(), 0);
        throw Failure(error);
      }
      committed_ = true;
      SyncFolder(Fd(folder_), target_);
      return;
    }
    temp_ = MakeHiddenName(Fd(folder_), target_, linkTo);
  }

  // Linux closes the descriptor even when close is interrupted, and the data is flushed already.
  const int closed = ::close(Fd(handle_));
  handle_ = -1;
  if (closed != 0 && errno != EINTR) ThrowErrno();

  const int folder = Fd(folder_);
  if (replaceExisting) {
    if (::renameat(folder, temp_.c_str(), folder, target_.c_str()) != 0) ThrowErrno();
  } else {
    PlaceWithoutReplacing();
  }
  committed_ = true;
  ForgetPending(SignalPath(folder, temp_));
  SyncFolder(folder, target_);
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

namespace {

// The large block kept for the next buffer, if any.
struct TKeptBlock {
  std::mutex Lock;
  std::uint8_t* Block = nullptr;
  std::size_t Capacity = 0;
};
TKeptBlock keptBlock;

}  // namespace

void TByteBuffer::TFree::operator()(std::uint8_t* block) const noexcept {
  if (Capacity > 0) {
    const std::lock_guard hold(keptBlock.Lock);
    if (keptBlock.Block == nullptr) {
      keptBlock.Block = block;
      keptBlock.Capacity = Capacity;
      return;
    }
  }
  std::free(block);
}

TByteBuffer::TByteBuffer(std::size_t size) : size_(size) {
  constexpr std::size_t hugePage = std::size_t{2} << 20;
  if (size < hugePage / 8) {
    data_.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
  } else {
    const std::size_t whole = (size + hugePage - 1) / hugePage * hugePage;
    std::uint8_t* kept = nullptr;
    {
      const std::lock_guard hold(keptBlock.Lock);
      if (keptBlock.Capacity >= whole) {
        kept = std::exchange(keptBlock.Block, nullptr);
        data_ = {kept, TFree{keptBlock.Capacity}};
      } else {
        // Too small for this one: given back, so that no more than one block stays.
        std::free(std::exchange(keptBlock.Block, nullptr));
      }
      keptBlock.Capacity = 0;
    }
    if (kept == nullptr) {
      data_ = {static_cast<std::uint8_t*>(std::aligned_alloc(hugePage, whole)), TFree{whole}};
      // Only advice: where huge pages are off, the block works with ordinary pages.
      if (data_ != nullptr) (void)::madvise(data_.get(), whole, MADV_HUGEPAGE);
    }
  }
  if (data_ == nullptr) throw std::bad_alloc();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno();
  }
  return TFileIdentity{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
}

int InOutCodeOf(int systemError) { return WindowsCodeOf(systemError); }

namespace {

// Every signal that ends a program unless it is caught, and that can be caught: the ones a user,
// a terminal, a logout, a timer or a resource limit sends, the ones that report a fault (which
// a kill can send too), and the real-time ones. The file-size signal is left out: it is ignored,
// so that the write fails and is reported.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

}  // namespace

void PrepareProcessForWriting() {
  // With the signal ignored, a write past a file-size limit fails with EFBIG and is reported.
  ::signal(SIGXFSZ, SIG_IGN);
  // The handler runs on a stack of its own, so that it still removes the temporary file when the
  // program's stack has overflowed; one that a runtime has set up already is kept.
  alignas(16) static char handlerStack[64 * 1024];
  stack_t installed{};
  if (::sigaltstack(nullptr, &installed) == 0 && (installed.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = handlerStack;
    own.ss_size = sizeof handlerStack;
    ::sigaltstack(&own, nullptr);
  }
  const std::vector<int> ending = EndingSignals();
  struct sigaction remove {};
  remove.sa_handler = RemovePendingAndDie;
  sigemptyset(&remove.sa_mask);
  for (const int signal : ending) sigaddset(&remove.sa_mask, signal);
  remove.sa_flags = SA_RESTART | SA_ONSTACK;
  for (const int signal : ending) {
    // A signal ignored on purpose (nohup, a shell's trap '' PIPE) stays ignored, and one that
    // the program or a runtime handles itself (a sanitizer reporting a fault) keeps its handler.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0)
      ::sigaction(signal, &remove, nullptr);
  }
  CatchReservedSignals();
}

TPathKind KindOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return TPathKind::Nothing;
  if (S_ISREG(st.st_mode)) return TPathKind::File;
  if (S_ISDIR(st.st_mode)) return TPathKind::Folder;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return TPathKind::Device;
  if (S_ISFIFO(st.st_mode)) return TPathKind::Pipe;
  return TPathKind::Other;
}

namespace {

void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Lower case of the alphabets whose letters FAT, exFAT, NTFS and casefolding ext4 fold: Latin,
// Greek and Cyrillic. Folding more than a file system does only costs a probe.
char32_t LowerLetter(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x178) {
    // Latin Extended-A pairs each capital with the small letter after it; the capitals stand at
    // even places, but at odd ones from 0x139 to 0x148 and from 0x179.
    const bool oddCapitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if (oddCapitals) return (c & 1) != 0 ? c + 1 : c;
    return c | 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return c | 1;
  return c;
}

}  // namespace

std::string FoldedName(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4 && i + length <= name.size());
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      // Bytes that are not UTF-8 are no letters of any alphabet: kept as they are.
      folded += name[i++];
      continue;
    }
    AppendUtf8(folded, LowerLetter(c));
    i += length;
  }
  return folded;
}

bool NamesAreOneFile(const std::string& folder, const std::string& first,
                     const std::string& second) {
  // The probe's names carry the two names after one prefix, so the file system folds them as it
  // would fold the names themselves, while no name of the user's is ever created. The prefix is
  // new, so the second name can only be found as another spelling of the first: no inode numbers
  // are compared, which some file systems (FAT through FUSE) make up afresh for each name.
  const std::string prefix = folder + "/.ktr-" + RandomNamePart(12) + "-";
  const std::string probe = prefix + first;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  struct stat found {};
  const bool one = ::lstat((prefix + second).c_str(), &found) == 0;
  ::unlink(probe.c_str());
  return one;
}

bool SpellingsOfOneFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  if (a.st_dev != b.st_dev) return false;
  if (a.st_ino == b.st_ino) return true;
  // One file shows the same kind, size and times under each of its names; anything else is two
  // files, known without looking further (the usual case: a dump and an image differ in size).
  if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT) || a.st_size != b.st_size ||
      a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
    return false;
  // Links, "." and ".." taken out, the spelling of each part as given: the folder and the name.
  const auto split =
      [](const std::string& path) -> std::optional<std::pair<std::string, std::string>> {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    const std::string real(resolved);
    std::free(resolved);
    const auto slash = real.find_last_of('/');
    return std::pair{slash == 0 ? std::string("/") : real.substr(0, slash), real.substr(slash + 1)};
  };
  const auto partsA = split(first);
  const auto partsB = split(second);
  if (!partsA || !partsB) return false;
  const auto& [folderA, nameA] = *partsA;
  const auto& [folderB, nameB] = *partsB;
  if (nameA.empty() || nameB.empty() || FoldedName(nameA) != FoldedName(nameB)) return false;
  if (folderA != folderB && !SpellingsOfOneFile(folderA, folderB)) return false;
  return nameA == nameB || NamesAreOneFile(folderA, nameA, nameB);
}

void ReserveStandardStreams() {
  // Opened the wrong way round on purpose: a read from the input's stand-in and a write to the
  // outputs' fail, as they would have failed on the closed descriptors.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int standIn = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    // Descriptors are handed out lowest first, so the stand-in takes the closed number; should
    // another number come, nothing is gained by keeping it.
    if (standIn >= 0 && standIn != fd) ::close(standIn);
  }
}

void SetTransferLimitsForTesting(TTransferLimits limits) { Limits() = std::move(limits); }

}  // namespace platform
