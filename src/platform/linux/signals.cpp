#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "linux_file.h"
#include "platform/process.h"

namespace platform {
namespace {

// The pending names (linux_file.h), in fixed storage that a signal handler may read.
struct TPendingName {
  std::atomic<bool> Used{false};
  char Name[PATH_MAX] = {};
};
std::array<TPendingName, 4> pendingNames;
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// Files first, then the folders they may be in (a name probe's).
void RemovePending() {
  for (TPendingName& slot : pendingNames)
    if (slot.Used.load()) ::unlink(slot.Name);
  for (TPendingName& slot : pendingNames)
    if (slot.Used.load()) ::rmdir(slot.Name);
}

extern "C" void RemovePendingAndDie(int signal) {
  RemovePending();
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
  RemovePending();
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

// The handler has only the list of pending paths to go by.
std::string SignalPath(int folder, const std::string& name) {
  return folder == AT_FDCWD ? name : "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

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

}  // namespace platform
