#include <cstring>

#include "linux_file.h"
#include "platform/file.h"

namespace platform {
namespace {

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

}  // namespace

// The failure for an errno, with the system's own words for it. Where the code would misname the
// cause ("Invalid filename" for a loop of links, a file where a folder should be or a name too
// long; "File access denied" for a read-only file system, which refuses root too; "Disk full" for
// a quota, while the disk has room), it says what is wrong.
EInOutError Failure(int error) {
  const int code = WindowsCodeOf(error);
  switch (error) {
    case EROFS:
      return EInOutError::Because(code,
                                  "Is on a read-only file system, where nothing can be written",
                                  std::strerror(error));
    case EDQUOT:
      return EInOutError::Because(
          code,
          "Disk quota exceeded: the user may write no more there, though the disk may have room",
          std::strerror(error));
    case ENAMETOOLONG:
      return EInOutError::Because(code, "The name or the path is longer than the system takes",
                                  std::strerror(error));
    case ELOOP:
      return EInOutError::Because(code, "Leads round a loop of symbolic links",
                                  std::strerror(error));
    case ENOTDIR:
      return EInOutError::Because(code, "A part of the path is a file, not a folder",
                                  std::strerror(error));
    default:
      return EInOutError(code, std::strerror(error));
  }
}

[[noreturn]] void ThrowErrno() { throw Failure(errno); }

int InOutCodeOf(int systemError) { return WindowsCodeOf(systemError); }

}  // namespace platform
