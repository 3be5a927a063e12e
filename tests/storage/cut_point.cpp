// Preloaded into ktr by the power-cut rows: stops the program (SIGSTOP) just before the Nth call
// that flushes, links or renames a file (KTR_CUT_BEFORE=N), so that the power can be cut at that
// very moment, and lists those calls in order (KTR_CUT_LOG=file), so that every moment is tried.
// Standard output is line-buffered, so that each success line is out as soon as it is printed.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> calls{0};

void Before(const char* name) {
  const int call = ++calls;
  if (const char* log = std::getenv("KTR_CUT_LOG")) {
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, name, std::strlen(name));
      (void)!::write(fd, "\n", 1);
      ::close(fd);
    }
  }
  if (const char* cut = std::getenv("KTR_CUT_BEFORE"); cut != nullptr && std::atoi(cut) == call) {
    ::fflush(stdout);
    ::raise(SIGSTOP);
  }
}

template <class TFunction>
TFunction Next(const char* name) {
  return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void LineBuffered() { ::setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace

// The parameters are named for what they are here, not as the C library's headers name them.
extern "C" {
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)

int fsync(int fd) {
  Before("fsync");
  return Next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  Before("fdatasync");
  return Next<int (*)(int)>("fdatasync")(fd);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  Before("linkat");
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from,
                                                                          toFolder, to, flags);
}

int link(const char* from, const char* to) {
  Before("link");
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  Before("renameat");
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder,
                                                                       to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  Before("renameat2");
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      fromFolder, from, toFolder, to, flags);
}

int rename(const char* from, const char* to) {
  Before("rename");
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

// NOLINTEND(readability-inconsistent-declaration-parameter-name)
}  // extern "C"
