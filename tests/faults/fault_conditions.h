#pragma once

// Conditions that the fault tests bring about for real rather than pretend: a small file system
// that runs full, a read-only file system, an unprivileged user and a process that has used up
// its file descriptors.

#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// Temporary image files (".ktr-*.tmp") anywhere under folder: a failed write must leave none.
std::vector<std::string> LeftoverTemporaries(const std::filesystem::path& folder);

}  // namespace faults
