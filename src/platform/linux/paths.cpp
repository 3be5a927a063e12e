#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "firmware/names.h"
#include "linux_file.h"
#include "temporary_name.h"

namespace platform {

std::optional<std::uint64_t> SizeOf(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_SIZE, &st) != 0)
    return std::nullopt;
  return st.stx_size;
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
  return IdentityOfStat(st);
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

// Each Linux file system folds names by a rule of its own, if at all: a broad lower case of the
// letters such systems fold stands for all of them.
std::string FoldedName(const std::string& name) { return LowerCaseFolded(name); }

TNameMatch NamesAreOneFile(const std::string& folder, const std::string& first,
                           const std::string& second) {
  // The probe is a new folder, so second can only be found there as another spelling of first,
  // and no name of the user's is ever created in folder itself. A new folder folds names as its
  // parent does (ext4's casefolding is inherited; FAT, exFAT and SMB fold alike everywhere). No
  // inode numbers are compared, which some file systems (FAT through FUSE) make up afresh for
  // each name.
  if (!FolderRefusesRemoval(AT_FDCWD, folder + "/.").empty()) return {};
  const std::string probeFolder = folder + "/.ktr-" + RandomNamePart(12);
  // Entered before they exist, so that a signal that ends the program removes them too.
  EnterPending(probeFolder);
  if (::mkdir(probeFolder.c_str(), 0700) != 0) {
    const int error = errno;
    ForgetPending(probeFolder);
    return {true, std::strerror(error)};
  }
  const std::string probe = probeFolder + "/" + first;
  EnterPending(probe);
  TNameMatch answer;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    answer = {true, std::strerror(errno)};
  } else {
    ::close(fd);
    struct stat found {};
    if (::lstat((probeFolder + "/" + second).c_str(), &found) == 0)
      answer = {true, {}};
    else if (errno != ENOENT)
      answer = {true, std::strerror(errno)};
    ::unlink(probe.c_str());
  }
  ForgetPending(probe);
  ::rmdir(probeFolder.c_str());
  ForgetPending(probeFolder);
  return answer;
}

std::optional<TFileLook> LookOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TFileLook{st.st_dev, static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                   st.st_mtim.tv_nsec};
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
  return nameA == nameB || NamesAreOneFile(folderA, nameA, nameB).One;
}

}  // namespace platform
