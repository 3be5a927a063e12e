#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <random>
#include <utility>

#include "firmware/in_out_error.h"
#include "firmware/platform_file.h"

namespace platform {
namespace {

TTransferLimits& Limits() {
  static TTransferLimits limits;
  return limits;
}

// Maps errno onto the codes the program shows: the Windows meanings of 2 to 5, 101 for a full
// device; anything else keeps its own number.
int InOutCode(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case ENOSPC:
    case EDQUOT:
      return 101;
    default:
      return error;
  }
}

[[noreturn]] void ThrowErrno() { throw EInOutError(InOutCode(errno)); }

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

// Follows symbolic links at `path` itself (not in its folders) to the name that is to be replaced.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      ThrowErrno();
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) ThrowErrno();
    link.resize(static_cast<std::size_t>(n));
    path = (link.front() == '/') ? link : FolderOf(path) + "/" + link;
  }
  throw EInOutError(InOutCode(ELOOP));
}

std::string RandomSuffix() {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string suffix;
  for (std::uint64_t bits = generator(), i = 0; i < 12; ++i, bits >>= 4)
    suffix += digits[bits & 15];
  return suffix;
}

}  // namespace

TInputFile::TInputFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO given by mistake from hanging the program; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) ThrowErrno();
  handle_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw EInOutError(InOutCode(error));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EInOutError(InOutCode(EISDIR));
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

TReplacementFile::TReplacementFile(const std::string& target) : target_(ResolveLinks(target)) {
  struct stat existing {};
  const bool replaces = ::stat(target_.c_str(), &existing) == 0;
  if (!replaces && errno != ENOENT) ThrowErrno();
  if (replaces) {
    if (S_ISDIR(existing.st_mode)) throw EInOutError(InOutCode(EISDIR));
    // Renaming over a device or a FIFO would remove it rather than write into it.
    if (!S_ISREG(existing.st_mode)) throw EInOutError(InOutCode(EACCES));
    // A file without write permission is read-only for everybody, root included, as it is on
    // Windows: the user protected it on purpose.
    if ((existing.st_mode & 0222) == 0) throw EInOutError(InOutCode(EACCES));
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) ThrowErrno();
  }

  const std::string folder = FolderOf(target_);
  for (int attempt = 0;; ++attempt) {
    temp_ = folder + "/.ktr-" + RandomSuffix() + ".tmp";
    const int fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      handle_ = fd;
      break;
    }
    if (errno != EEXIST || attempt == 100) ThrowErrno();
  }

  if (replaces) {
    // A replaced file keeps its permissions. Its owner can be kept only by a privileged user;
    // anyone else who may write the folder ends up owning the new file, as with any program
    // that saves by renaming, so a refused chown is not a failure.
    if (::fchmod(Fd(handle_), existing.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(Fd(handle_));
      ::unlink(temp_.c_str());
      throw EInOutError(InOutCode(error));
    }
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
      (void)!::fchown(Fd(handle_), existing.st_uid, existing.st_gid);
  }
}

TReplacementFile::~TReplacementFile() {
  // Nothing to report from here: the failure that stopped the write is already on its way.
  if (handle_ >= 0) ::close(Fd(handle_));
  if (!committed_) ::unlink(temp_.c_str());
}

void TReplacementFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t wanted = Allowed(Limits().Write, bytes.size());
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

void TReplacementFile::Commit(bool replaceExisting) {
  if (::fsync(Fd(handle_)) != 0) ThrowErrno();
  const int closed = ::close(Fd(handle_));
  handle_ = -1;
  if (closed != 0) ThrowErrno();

  int renamed = replaceExisting ? ::rename(temp_.c_str(), target_.c_str())
                                : ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(),
                                              RENAME_NOREPLACE);
  if (renamed != 0 && !replaceExisting && errno == EINVAL) {
    // The file system cannot refuse atomically; the narrow race is the best it allows.
    if (PathExists(target_)) throw EInOutError(InOutCode(EEXIST));
    renamed = ::rename(temp_.c_str(), target_.c_str());
  }
  if (renamed != 0) ThrowErrno();
  committed_ = true;

  // Flushing the folder makes the rename itself durable. The image is already complete under its
  // name by now, so a folder that cannot be flushed is no failure of the write: after a crash it
  // could only bring back the earlier file, whole, never a partial one.
  const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
}

TByteBuffer::TByteBuffer(std::size_t size) : size_(size) {
  constexpr std::size_t hugePage = std::size_t{2} << 20;
  if (size < hugePage / 8) {
    data_.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
  } else {
    const std::size_t whole = (size + hugePage - 1) / hugePage * hugePage;
    data_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(hugePage, whole)));
    // Only advice: where huge pages are off, the block works with ordinary pages.
    if (data_ != nullptr) (void)::madvise(data_.get(), whole, MADV_HUGEPAGE);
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
  const std::string prefix = folder + "/.ktr-" + RandomSuffix() + "-";
  const std::string probe = prefix + first;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  struct stat found {};
  const bool one = ::lstat((prefix + second).c_str(), &found) == 0;
  ::unlink(probe.c_str());
  return one;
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
