#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace platform {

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

}  // namespace platform
