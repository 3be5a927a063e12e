/*
 * Brings about real system faults for tests through system calls and helper programs, and undoes
 * most of them when an object goes out of scope. Mounts, inode flags and limits are set in
 * constructors and taken back in destructors, so an object has to go before the folder it acts on
 * is removed. Helper programs all pass through RunProgram, which forks, waits and hands back
 * status and output for the caller to judge. A condition this machine cannot give is mostly thrown
 * as ENotPossibleHere, other failures as std::runtime_error. InChild confines changes that cannot
 * be undone, such as BecomeNobody, to a forked process whose result returns through a pipe.
 */
#include "fault_conditions.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace faults {
namespace {

// Reads errno, so call it straight after the failing call, before another one can overwrite it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A write may take only part of the text, so the rest is offered again. An error ends it silently,
// and the reader then sees a shorter text.
void WriteWhole(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

TTmpfsMount::TTmpfsMount(const fs::path& where, const std::string& options) : where_(where) {
  if (::mount("ktr-faults", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
    throw ENotPossibleHere(
        SystemError("cannot mount a tmpfs on " + where.string() +
                    " (needs root with CAP_SYS_ADMIN, as in CI), so this case is not run"));
}

// MNT_DETACH takes the mount out of the tree even while a file on it is still open, where a plain
// unmount would fail as busy.
TTmpfsMount::~TTmpfsMount() { ::umount2(where_.c_str(), MNT_DETACH); }

// The files already there stay, and from then on even root cannot write them. The kernel refuses
// this while a file on the mount is open for writing.
void TTmpfsMount::RemountReadOnly() {
  if (::mount("ktr-faults", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    throw ENotPossibleHere(SystemError("cannot remount " + where_.string() + " read-only"));
}

TFuseMount::TFuseMount(const fs::path& source, const fs::path& where,
                       const std::vector<std::string>& options)
    : where_(where) {
  std::vector<std::string> argv = {"bindfs"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {source.string(), where.string()});
  const TProgramRun run = RunProgram(argv);
  if (!run.Exited(0))
    throw ENotPossibleHere("bindfs cannot mount a FUSE file system here (" + run.err +
                           "), so this case is not run");
}

std::unique_ptr<TFuseMount> MountView(const fs::path& scratch,
                                      const std::vector<std::string>& options) {
  MakeFolder(scratch / "real");
  MakeFolder(scratch / "view");
  RequireRoot();
  return std::make_unique<TFuseMount>(scratch / "real", scratch / "view", options);
}

std::unique_ptr<TFuseMount> MountUnreadableView(const fs::path& scratch) {
  // Another user needs search permission on scratch itself to reach the view inside it.
  fs::permissions(scratch, fs::perms::all);
  return MountView(scratch, {"-p", "a-r"});
}

TFuseMount::~TFuseMount() { ::umount2(where_.c_str(), MNT_DETACH); }

TVfatMount::TVfatMount(const fs::path& where) : where_(where) {
  const fs::path image = where.string() + ".img";
  std::ofstream(image).close();
  // 16 << 20 is 16777216 bytes, 16 MiB. The file has to have its full size first, since mkfs.vfat
  // takes the size of the file system from it.
  fs::resize_file(image, std::uintmax_t{16} << 20);
  const TProgramRun made = RunProgram({"mkfs.vfat", image.string()});
  if (!made.Exited(0))
    throw ENotPossibleHere("mkfs.vfat (Debian package dosfstools) failed: " + made.err);
  const TProgramRun mounted =
      RunProgram({"mount", "-t", "vfat", "-o", "loop", image.string(), where.string()});
  if (mounted.Exited(0)) return;
  // A kernel without vfat (as in some containers) still has FAT through FUSE.
  const TProgramRun fused = RunProgram({"fusefat", "-o", "rw+", image.string(), where.string()});
  // The text quoted from mount loses its trailing newlines. If it is empty or nothing but
  // newlines, find_last_not_of gives npos, npos + 1 wraps to 0 and an empty string is quoted.
  if (!fused.Exited(0))
    throw ENotPossibleHere("cannot mount a vfat image here (" +
                           mounted.err.substr(0, mounted.err.find_last_not_of('\n') + 1) +
                           ") nor through fusefat (Debian package fusefat, needs /dev/fuse), so "
                           "this case is not run");
  throughFuse_ = true;
}

TVfatMount::~TVfatMount() {
  // RunProgram can throw, and an exception leaving a destructor would end the whole test process,
  // hence the catch. Where fusermount succeeded, the later umount2 finds no mount and its error is
  // ignored.
  if (throughFuse_) {
    // A failed unmount leaves only the scratch folder's mount; the lazy unmount below follows.
    try {
      (void)RunProgram({"fusermount", "-u", where_.string()});
    } catch (...) {
    }
  }
  ::umount2(where_.c_str(), MNT_DETACH);
}

std::unique_ptr<TVfatMount> MountFatStick(const fs::path& where) {
  RequireRoot();
  MakeFolder(where);
  return std::make_unique<TVfatMount>(where);
}

TBindMount::TBindMount(const fs::path& file, const fs::path& over) : over_(over) {
  if (::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0)
    throw ENotPossibleHere(SystemError("cannot mount a file over " + over.string() +
                                       " (needs root, as in CI), so this case is not run"));
}

TBindMount::~TBindMount() { ::umount2(over_.c_str(), MNT_DETACH); }

namespace {

// Reads or sets the inode flags of path; false where the file system has none.
bool InodeFlags(const fs::path& path, int& flags, bool set) {
  // Read access is enough for the ioctl and also opens folders. O_NONBLOCK keeps the open from
  // waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::ioctl(fd, set ? FS_IOC_SETFLAGS : FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

}  // namespace

TInodeFlags::TInodeFlags(const fs::path& path, int flags) : path_(path) {
  RequireRoot();
  int wanted = 0;
  // Setting replaces the whole flag word, so the old flags are read first and kept: saved 0x80000
  // with flags 0x20 writes 0x80020. The || makes sure saved_ is filled before it is used.
  if (!InodeFlags(path, saved_, false) || !InodeFlags(path, wanted = saved_ | flags, true))
    throw ENotPossibleHere(SystemError("cannot set the inode flags of " + path.string() +
                                       " (root on a file system that keeps them, as ext4)"));
}

TInodeFlags::~TInodeFlags() { (void)InodeFlags(path_, saved_, true); }

TFileSizeLimit::TFileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error(SystemError("getrlimit"));
  saved_ = limit.rlim_cur;
  // Only the soft limit moves. The hard one stays, so the destructor may raise the soft limit
  // again without privilege.
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error(SystemError("setrlimit"));
}

TFileSizeLimit::~TFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// argv must not be empty. The pointers refer to its strings, and execvp needs the null pointer at
// the end. If execvp returns, _exit leaves without flushing stdio buffers copied from the parent.
void ExecProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// The exit code counts only after a normal exit: a program killed by a signal gives false here for
// every code, 0 included.
bool TProgramRun::Exited(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool TProgramRun::Killed(int signal) const {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

namespace {

std::string Drain(int fd) {
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

TProgramRun RunProgram(const std::vector<std::string>& argv) {
  // Collected through files rather than pipes, so that neither stream can fill up and stall it.
  struct TCollected {
    TCollected() {
      char name[] = "/tmp/ktr-faults-XXXXXX";
      fd = ::mkstemp(name);
      if (fd < 0) throw std::runtime_error(SystemError("mkstemp"));
      ::unlink(name);
    }
    ~TCollected() { ::close(fd); }
    TCollected(const TCollected&) = delete;
    TCollected& operator=(const TCollected&) = delete;
    // The child shares this descriptor's file offset, which stands at the end of what it wrote, so
    // reading starts by going back to 0.
    std::string Text() const {
      ::lseek(fd, 0, SEEK_SET);
      return Drain(fd);
    }
    int fd;
  };
  const TCollected out, err;
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(SystemError("fork"));
  if (child == 0) {
    ::dup2(out.fd, 1);
    ::dup2(err.fd, 2);
    ExecProgram(argv);
  }
  TProgramRun run;
  while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
  }
  run.out = out.Text();
  run.err = err.Text();
  // The empty stderr tells a failed exec, which prints nothing, from a program that itself ended
  // with 127 and said why. Other exit codes are returned to the caller.
  if (run.Exited(127) && run.err.empty())
    throw ENotPossibleHere(argv.front() + " is not installed, so this case is not run");
  return run;
}

void AddToAccessList(const fs::path& file, const std::string& entries) {
  const TProgramRun run = RunProgram({"setfacl", "-m", entries, file.string()});
  if (!run.Exited(0)) throw ENotPossibleHere("setfacl cannot set an access list here: " + run.err);
}

std::string AccessListOf(const fs::path& file) {
  // Without the header, which names the file and its owner, and with numeric ids, lists can be
  // compared as text.
  const TProgramRun run = RunProgram({"getfacl", "--omit-header", "--numeric", file.string()});
  if (!run.Exited(0)) throw std::runtime_error("getfacl failed: " + run.err);
  return run.out;
}

void RequireRoot() {
  if (::geteuid() != 0)
    throw ENotPossibleHere(
        "runs only as root (as in CI): switching to the user nobody needs the privilege");
}

void BecomeNobody() {
  // The order matters: groups and group ids go first, because giving up the root user id also
  // gives up the right to change them. Setting real, effective and saved ids together leaves no
  // way back.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(NobodyId, NobodyId, NobodyId) != 0 ||
      ::setresuid(NobodyId, NobodyId, NobodyId) != 0)
    throw std::runtime_error(SystemError("cannot become nobody"));
}

TActingAsNobody::TActingAsNobody() {
  // The first call only counts the groups, so that the list has room for the second.
  groups_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
  if (::getgroups(static_cast<int>(groups_.size()), groups_.data()) < 0 ||
      ::setgroups(0, nullptr) != 0 || ::setresgid(-1, NobodyId, -1) != 0 ||
      ::setresuid(-1, NobodyId, -1) != 0)
    throw std::runtime_error(SystemError("cannot act as nobody"));
}

// The effective ids are set to 0, not to remembered values, so the object must be made as root.
// Aborting keeps later tests from running under a half-restored identity.
TActingAsNobody::~TActingAsNobody() {
  // Back to root in the reverse order: only root may change its groups.
  if (::setresuid(-1, 0, -1) != 0 || ::setresgid(-1, 0, -1) != 0 ||
      ::setgroups(groups_.size(), groups_.data()) != 0)
    std::abort();
}

void MakeFolder(const fs::path& path, fs::perms perms) {
  fs::create_directories(path);
  // Creation is subject to the umask: with 022 a new folder gets 0755, and this makes it 0777 when
  // all is asked. Parents created on the way keep what the umask left.
  fs::permissions(path, perms);
}

TDescriptorsUsedUp::TDescriptorsUsedUp() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error(SystemError("getrlimit"));
  // The limit bounds descriptor numbers, and each open takes the lowest free one: with only 0, 1
  // and 2 open, the loop takes 3 to 63, which is 61 descriptors, and the next open fails with
  // EMFILE.
  limit.rlim_cur = 64;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error(SystemError("setrlimit"));
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken_.push_back(fd);
  }
  if (errno != EMFILE) throw std::runtime_error(SystemError("filling the descriptor table"));
}

TDescriptorsUsedUp::~TDescriptorsUsedUp() {
  for (const int fd : taken_) ::close(fd);
}

void StartAsFromATerminal() {
  // Ignored signals stay ignored across exec, so they are reset here. SIGKILL and SIGSTOP refuse
  // the change, which does no harm.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  // 32 and 33 through the kernel's own call, past the C library; the default action needs no way
  // back.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  } standard{};
  // The zeroed structure means the default action, as SIG_DFL is null. The last argument is the
  // size of the kernel's signal mask, 8 bytes for 64 signals.
  for (int signal = 32; signal < SIGRTMIN; ++signal)
    ::syscall(SYS_rt_sigaction, signal, &standard, nullptr, sizeof(std::uint64_t));
  // The signal mask also survives exec, so blocked signals would stay blocked in the started
  // program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

std::string InChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  // O_CLOEXEC keeps programs started by body from holding the write end, which would delay the end
  // of file the parent waits for.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(SystemError("pipe"));
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(SystemError("fork"));
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string result;
    int status = 0;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::string("child failed: ") + e.what();
      status = 3;
    }
    // The _exit after this keeps the child from returning into the caller's code, where its copies
    // of the parent's objects would undo mounts the parent still uses.
    WriteWhole(pipeFds[1], result);
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  std::string result;
  char block[4096];
  // Reading comes before waitpid: a child whose result overfills the pipe blocks until someone
  // reads. End of file arrives only because the parent has closed its own write end.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(block, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The number reported is the raw wait status: a body that threw exits with 3, which shows as
  // 768, followed by its message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("child process ended abnormally (status " + std::to_string(status) +
                             "): " + result);
  return result;
}

std::vector<std::string> LeftoverTemporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 can match only at the start, so ".ktr-1.tmp" counts and "a.ktr-1.tmp"
    // does not. The ending is not looked at.
    if (name.rfind(".ktr-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace faults
