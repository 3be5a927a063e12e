#include "fault_conditions.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace faults {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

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

TTmpfsMount::~TTmpfsMount() { ::umount2(where_.c_str(), MNT_DETACH); }

void TTmpfsMount::RemountReadOnly() {
  if (::mount("ktr-faults", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    throw ENotPossibleHere(SystemError("cannot remount " + where_.string() + " read-only"));
}

void RequireRoot() {
  if (::geteuid() != 0)
    throw ENotPossibleHere(
        "runs only as root (as in CI): switching to the user nobody needs the privilege");
}

void BecomeNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(NobodyId, NobodyId, NobodyId) != 0 ||
      ::setresuid(NobodyId, NobodyId, NobodyId) != 0)
    throw std::runtime_error(SystemError("cannot become nobody"));
}

TActingAsNobody::TActingAsNobody() {
  groups_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
  if (::getgroups(static_cast<int>(groups_.size()), groups_.data()) < 0 ||
      ::setgroups(0, nullptr) != 0 || ::setresgid(-1, NobodyId, -1) != 0 ||
      ::setresuid(-1, NobodyId, -1) != 0)
    throw std::runtime_error(SystemError("cannot act as nobody"));
}

TActingAsNobody::~TActingAsNobody() {
  // Back to root in the reverse order: only root may change its groups.
  if (::setresuid(-1, 0, -1) != 0 || ::setresgid(-1, 0, -1) != 0 ||
      ::setgroups(groups_.size(), groups_.data()) != 0)
    std::abort();
}

void MakeFolder(const fs::path& path, fs::perms perms) {
  fs::create_directories(path);
  fs::permissions(path, perms);
}

TDescriptorsUsedUp::TDescriptorsUsedUp() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error(SystemError("getrlimit"));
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

std::string InChild(const std::function<std::string()>& body) {
  int pipeFds[2];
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
    WriteWhole(pipeFds[1], result);
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  std::string result;
  char block[4096];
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("child process ended abnormally (status " + std::to_string(status) +
                             "): " + result);
  return result;
}

std::vector<std::string> LeftoverTemporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".ktr-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace faults
