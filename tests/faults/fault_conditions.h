#pragma once

// Conditions that the fault tests bring about for real rather than pretend: a small file system
// that runs full, a read-only file system, a file system without unnamed files, a file mounted
// over another, access lists, a file-size limit, an unprivileged user and a process that has used
// up its file descriptors.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace faults {

// The user nobody: owns nothing of ours and belongs to none of our groups.
inline constexpr uid_t NobodyId = 65534;

// Why a condition cannot be brought about on this machine; the test is then skipped, saying so.
class ENotPossibleHere : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tmpfs mounted on an existing folder while the object lives.
class TTmpfsMount {
 public:
  TTmpfsMount(const std::filesystem::path& where, const std::string& options);
  ~TTmpfsMount();
  TTmpfsMount(const TTmpfsMount&) = delete;
  TTmpfsMount& operator=(const TTmpfsMount&) = delete;

  void RemountReadOnly();

 private:
  std::filesystem::path where_;
};

// bindfs mirrors a folder through FUSE, which (like many network and FUSE file systems) refuses
// O_TMPFILE, so writes there take the named temporary file.
class TFuseMount {
 public:
  // options: bindfs's own, such as {"-p", "a-r"} for a view that hides read permission.
  TFuseMount(const std::filesystem::path& source, const std::filesystem::path& where,
             const std::vector<std::string>& options = {});
  ~TFuseMount();
  TFuseMount(const TFuseMount&) = delete;
  TFuseMount& operator=(const TFuseMount&) = delete;

 private:
  std::filesystem::path where_;
};

// The folder scratch/real seen again at scratch/view through bindfs -p a-r, which hides read
// permission, with scratch open to every user. Throws ENotPossibleHere unless this is root and
// bindfs can mount here.
std::unique_ptr<TFuseMount> MountUnreadableView(const std::filesystem::path& scratch);

// The folder scratch/real seen again at scratch/view through bindfs with its options. Throws
// ENotPossibleHere unless this is root and bindfs can mount here.
std::unique_ptr<TFuseMount> MountView(const std::filesystem::path& scratch,
                                      const std::vector<std::string>& options = {});

// A small FAT file system, as on the USB sticks and SD cards dumps travel on, mounted on the
// existing folder where from an image file beside it: by the kernel on a loop device where it can,
// else through FUSE (fusefat), whose made-up inode numbers cannot tell whether two names are one
// file. It has no O_TMPFILE.
class TVfatMount {
 public:
  explicit TVfatMount(const std::filesystem::path& where);
  ~TVfatMount();
  TVfatMount(const TVfatMount&) = delete;
  TVfatMount& operator=(const TVfatMount&) = delete;

 private:
  std::filesystem::path where_;
  bool throughFuse_ = false;
};

// A FAT stick: a new folder `where` with TVfatMount on it. Throws ENotPossibleHere where this
// machine or user cannot mount one.
std::unique_ptr<TVfatMount> MountFatStick(const std::filesystem::path& where);

// A file mounted over another name (mount --bind): the name can be neither renamed over nor
// removed while it lasts.
class TBindMount {
 public:
  TBindMount(const std::filesystem::path& file, const std::filesystem::path& over);
  ~TBindMount();
  TBindMount(const TBindMount&) = delete;
  TBindMount& operator=(const TBindMount&) = delete;

 private:
  std::filesystem::path over_;
};

// Inode flags (chattr's +a, +i: FS_APPEND_FL, FS_IMMUTABLE_FL) on a file or folder while the object
// lives; throws ENotPossibleHere where the file system keeps no such flags or the user may not set
// them (root only).
class TInodeFlags {
 public:
  TInodeFlags(const std::filesystem::path& path, int flags);
  ~TInodeFlags();
  TInodeFlags(const TInodeFlags&) = delete;
  TInodeFlags& operator=(const TInodeFlags&) = delete;

 private:
  std::filesystem::path path_;
  int saved_ = 0;
};

// A file-size limit (ulimit -f) on this process while the object lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(std::uint64_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  std::uint64_t saved_;
};

// What a program run in a child process did: its wait status and what it wrote.
struct TProgramRun {
  int status = 0;
  std::string out, err;
  bool Exited(int code) const;
  bool Killed(int signal) const;
};

// Replaces this (child) process with the program argv[0], found on PATH unless it names a path;
// exit status 127 where it cannot be started.
[[noreturn]] void ExecProgram(const std::vector<std::string>& argv);

// Runs a program to its end; stdout and stderr are collected. Throws ENotPossibleHere when the
// program is not installed (exit status 127 from the child).
TProgramRun RunProgram(const std::vector<std::string>& argv);

// Adds entries to a file's access list (setfacl -m), and its whole list (getfacl) for comparing.
void AddToAccessList(const std::filesystem::path& file, const std::string& entries);
std::string AccessListOf(const std::filesystem::path& file);

// Throws ENotPossibleHere unless this process may switch to another user.
void RequireRoot();

// Switches this process for good to the user and group nobody, without supplementary groups.
void BecomeNobody();

// Makes the whole process act as nobody on files while the object lives (effective ids only, so
// that root comes back afterwards): for a window, which cannot move into a child process.
class TActingAsNobody {
 public:
  TActingAsNobody();
  ~TActingAsNobody();
  TActingAsNobody(const TActingAsNobody&) = delete;
  TActingAsNobody& operator=(const TActingAsNobody&) = delete;

 private:
  std::vector<gid_t> groups_;
};

// Creates the folder (and its parents) with exactly these permissions.
void MakeFolder(const std::filesystem::path& path,
                std::filesystem::perms perms = std::filesystem::perms::all);

// Takes every file descriptor this process may still open, under a lowered limit, until the
// object goes.
class TDescriptorsUsedUp {
 public:
  TDescriptorsUsedUp();
  ~TDescriptorsUsedUp();
  TDescriptorsUsedUp(const TDescriptorsUsedUp&) = delete;
  TDescriptorsUsedUp& operator=(const TDescriptorsUsedUp&) = delete;

 private:
  std::vector<int> taken_;
};

// Runs body in a forked child process and returns what it returned. Changes of user and limits
// stay in the child. A child that dies instead of returning is reported as a failure.
std::string InChild(const std::function<std::string()>& body);

// Signal dispositions and mask as a program started from a desktop or a terminal has them,
// whatever this test was started from (a test runner may have left some signals ignored, among
// them 32 and 33, which the C library will not let a program set); a signal that writes a core
// writes none. Only in a child that is about to start a program or to be killed.
void StartAsFromATerminal();

// Temporary image files (".ktr-*.tmp") anywhere under folder: a failed write must leave none.
std::vector<std::string> LeftoverTemporaries(const std::filesystem::path& folder);

}  // namespace faults
