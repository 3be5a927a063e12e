#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "linux_file.h"
#include "platform/file.h"
#include "transfer_limits.h"

namespace platform {

namespace {

// A dump is a regular file; anything else is named for what it is, with the code a folder gets.
void RefuseNoFile(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) throw EInOutError::Because(5, "Is a folder, not a file");
  if (S_ISFIFO(st.st_mode)) throw EInOutError::Because(5, "Is a pipe (FIFO), not a file");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    throw EInOutError::Because(5, "Is a device, not a file");
  throw EInOutError::Because(5, "Is no regular file");
}

}  // namespace

TInputFile::TInputFile(const std::string& path) {
  // Looked at before it is opened: opening a device (a serial port, a tape) acts on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) RefuseNoFile(st);
  // O_NONBLOCK keeps a FIFO put there meanwhile from hanging the program; files ignore it.
  const int fd =
      Retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (fd < 0) ThrowErrno();
  handle_ = fd;
  try {
    if (::fstat(fd, &st) != 0) ThrowErrno();
    RefuseNoFile(st);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

TInputFile::~TInputFile() { ::close(Fd(handle_)); }

TFileIdentity TInputFile::Identity() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) ThrowErrno();
  return IdentityOfStat(st);
}

std::uint64_t TInputFile::Size() const {
  // Asked of the file system itself, not of what the system remembers of it: through FUSE or a
  // network share a size can be a second old, and a file just rewritten in place would seem to
  // be another.
  struct statx st {};
  if (::statx(Fd(handle_), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st) == 0)
    return st.stx_size;
  if (errno != ENOSYS && errno != EINVAL) ThrowErrno();
  struct stat old {};
  if (::fstat(Fd(handle_), &old) != 0) ThrowErrno();
  return static_cast<std::uint64_t>(old.st_size);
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

}  // namespace platform
