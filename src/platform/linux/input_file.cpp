#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "linux_file.h"
#include "platform/file.h"
#include "transfer_limits.h"

namespace platform {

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
  return IdentityOfStat(st);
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

}  // namespace platform
