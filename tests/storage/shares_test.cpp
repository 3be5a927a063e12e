// Network shares in the guest, served from the guest itself: Samba and the kernel's NFS server on
// its loopback, each sharing a folder of an ext4 disk of its own (access lists and attributes, as a
// server's disk has them), mounted as a workshop's PC mounts them: mount.cifs with its defaults,
// as the user ws; NFS 4 soft, so that a server that goes away fails a write rather than hang it
// (with short time-outs here, so that the rows wait seconds, not minutes).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_conditions.h"
#include "kind_table.h"
#include "ktr_under_test.h"
#include "stopped_run.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

void Must(const std::vector<std::string>& argv) {
  const TProgramRun run = RunProgram(argv);
  if (!run.Exited(0)) throw std::runtime_error(argv.front() + " failed: " + run.err);
}

bool Succeeds(const std::vector<std::string>& argv) { return RunProgram(argv).Exited(0); }

void WaitFor(const std::function<bool()>& ready, const std::string& what) {
  for (int tries = 0; tries < 300; ++tries) {
    if (ready()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("gave up waiting for " + what);
}

const fs::path kServerDisk = "/srv/ktr";

// The server's people (ws mounts the SMB share; other is someone else; mate is in the group
// crew) and its disk, made once.
void PrepareServer() {
  static bool prepared = false;
  if (prepared) return;
  Must({"groupadd", "crew"});
  Must({"useradd", "-m", "ws"});
  Must({"useradd", "-m", "other"});
  Must({"useradd", "-m", "-G", "crew", "mate"});
  Must({"truncate", "-s", "128M", "/tmp/ktr-server.img"});
  Must({"mkfs.ext4", "-q", "/tmp/ktr-server.img"});
  fs::create_directories(kServerDisk);
  Must({"mount", "-o", "loop", "/tmp/ktr-server.img", kServerDisk.string()});
  prepared = true;
}

// One share: the folder as its server has it, where the PC mounts it, and the server's switch.
struct TShare {
  const char* name;
  fs::path served;
  fs::path mounted;
  std::function<void()> start;  // the server, and the share mounted where it is not yet
  std::function<void()> stop;   // the server gone, as if its machine were switched off
};

void PrintTo(const TShare& share, std::ostream* os) { *os << share.name; }

void StartSamba() {
  PrepareServer();
  static bool configured = false;
  if (!configured) {
    fs::create_directories(kServerDisk / "smb");
    Must({"chown", "ws:ws", (kServerDisk / "smb").string()});
    fs::create_directories("/etc/samba");
    std::ofstream("/etc/samba/smb.conf") << "[global]\n"
                                            "  interfaces = lo\n"
                                            "  bind interfaces only = yes\n"
                                            "  disable netbios = yes\n"
                                            "  log file = /tmp/ktr-smb.log\n"
                                            "[ktr]\n"
                                            "  path = "
                                         << (kServerDisk / "smb").string()
                                         << "\n"
                                            "  read only = no\n";
    Must({"sh", "-c", "printf 'pw\\npw\\n' | smbpasswd -s -a ws"});
    configured = true;
  }
  Must({"smbd", "-D"});
  WaitFor(
      [] {
        return RunProgram({"ss", "-ltn", "sport = :445"}).out.find("445") != std::string::npos;
      },
      "Samba to listen");
  if (!Succeeds({"mountpoint", "-q", "/mnt/ktr-smb"})) {
    fs::create_directories("/mnt/ktr-smb");
    Must({"mount.cifs", "//127.0.0.1/ktr", "/mnt/ktr-smb", "-o", "username=ws,password=pw"});
  }
  WaitFor([] { return Succeeds({"stat", "/mnt/ktr-smb/."}); }, "the SMB share to answer");
}

void StopSamba() {
  (void)RunProgram({"pkill", "-KILL", "-x", "smbd"});
  WaitFor([] { return !Succeeds({"pgrep", "-x", "smbd"}); }, "Samba to end");
}

void StartNfs() {
  PrepareServer();
  static bool configured = false;
  if (!configured) {
    fs::create_directories(kServerDisk / "nfs");
    Must({"mount", "-t", "nfsd", "nfsd", "/proc/fs/nfsd"});
    // A started server waits out a grace period (90 s unless told) for its clients to reclaim
    // what they held; the shortest the kernel takes keeps each restart short.
    std::ofstream("/proc/fs/nfsd/nfsv4leasetime") << "10\n";
    std::ofstream("/proc/fs/nfsd/nfsv4gracetime") << "10\n";
    std::ofstream("/etc/exports") << (kServerDisk / "nfs").string()
                                  << " 127.0.0.1(rw,sync,no_subtree_check,no_root_squash,fsid=0)\n";
    Must({"exportfs", "-ra"});
    (void)RunProgram({"rpc.mountd", "-N", "3"});  // NFS 4 alone needs no port mapper
    configured = true;
  }
  Must({"rpc.nfsd", "-N", "3", "8"});
  if (!Succeeds({"mountpoint", "-q", "/mnt/ktr-nfs"})) {
    fs::create_directories("/mnt/ktr-nfs");
    Must({"mount", "-t", "nfs4", "-o", "soft,timeo=10,retrans=1", "127.0.0.1:/", "/mnt/ktr-nfs"});
  }
  WaitFor([] { return Succeeds({"stat", "/mnt/ktr-nfs/."}); }, "the NFS share to answer");
}

void StopNfs() { Must({"rpc.nfsd", "0"}); }

const TShare kSmb{"smb", kServerDisk / "smb", "/mnt/ktr-smb", StartSamba, StopSamba};
const TShare kNfs{"nfs", kServerDisk / "nfs", "/mnt/ktr-nfs", StartNfs, StopNfs};

// Who of the server's people may read and write the file, as its kernel decides it.
struct TAccess {
  std::string user;
  bool read, write;
};
std::vector<TAccess> AccessTo(const fs::path& file) {
  std::vector<TAccess> access;
  for (const char* user : {"ws", "other", "mate"})
    access.push_back({user, Succeeds({"runuser", "-u", user, "--", "test", "-r", file.string()}),
                      Succeeds({"runuser", "-u", user, "--", "test", "-w", file.string()})});
  return access;
}

fs::path Inputs() {
  fs::path inputs = "/tmp/ktr-share-inputs";
  if (!fs::exists(inputs / "d5.bin")) {
    fs::create_directories(inputs);
    WriteAll(inputs / "d5.bin", RandomBytes(kKind5.inputSize, 5));
  }
  return inputs;
}

class Shares : public ::testing::TestWithParam<TShare> {
 protected:
  void SetUp() override {
    if (std::getenv("KTR_IN_GUEST") == nullptr)
      GTEST_SKIP() << "runs in the guest only (tests/guest/guest.sh)";
    GetParam().start();
  }
};

// Replaced on a share, an image is open to nobody who could not open the file it replaces (the
// server decides, by its own permissions and access lists), and stays the user's to read and write.
TEST_P(Shares, AReplacedFileGrantsNobodyMoreThanBefore) {
  const TShare& share = GetParam();
  const fs::path dump = Inputs() / "d5.bin";
  const Bytes image = ExpectedImage(kKind5, ReadAll(dump));
  const struct {
    const char* what;
    const char* owner;
    const char* mode;
    const char* accessList;
  } cases[] = {
      {"readable by its group", "ws:root", "640", nullptr},
      {"its owner's alone", "ws:ws", "600", nullptr},
      {"readable by the crew", "ws:crew", "640", nullptr},
      {"writable by its group, readable by all", "ws:ws", "664", nullptr},
      {"readable by one more person", "ws:ws", "600", "u:other:r"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(share.name) + ", a file " + c.what);
    const std::string name = "permissions" + std::to_string(++number) + ".bin";
    const fs::path served = share.served / name;
    WriteAll(served, RandomBytes(4096, 7));
    Must({"chown", c.owner, served.string()});
    Must({"chmod", c.mode, served.string()});
    if (c.accessList != nullptr) Must({"setfacl", "-m", c.accessList, served.string()});
    const std::vector<TAccess> before = AccessTo(served);

    const TProgramRun run = RunProgram({KtrUnderTest(), "unpack", "--force", dump.string(), "-o",
                                        (share.mounted / name).string()});
    ASSERT_TRUE(run.Exited(0)) << run.err;
    EXPECT_TRUE(ReadAll(served) == image);
    const std::vector<TAccess> after = AccessTo(served);
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_TRUE(before[i].read || !after[i].read) << after[i].user << " may read it now";
      EXPECT_TRUE(before[i].write || !after[i].write) << after[i].user << " may write it now";
    }
    EXPECT_TRUE(after[0].read == before[0].read && after[0].write == before[0].write)
        << "ws, who wrote it, may read it: " << after[0].read << ", write it: " << after[0].write;
  }
}

// A server that goes away while ktr writes (before each of its flushes, links and renames in
// turn) leaves the whole earlier file or the whole new one; ktr reports the failure, and any
// temporary file that it could not remove from the share is named in its message.
TEST_P(Shares, AServerThatGoesAwayLeavesTheOldFileAndNamesWhatIsLeft) {
  const TShare& share = GetParam();
  const fs::path dump = Inputs() / "d5.bin";
  const Bytes earlier = RandomBytes(4096, 8), image = ExpectedImage(kKind5, ReadAll(dump));
  const fs::path served = share.served / "gone.bin", output = share.mounted / "gone.bin";
  const std::vector<std::string> args = {"unpack", "--force", dump.string(), "-o", output.string()};

  WriteAll(served, earlier);
  const std::string log = "/tmp/ktr-share-cut.log";
  fs::remove(log);
  TStopped whole = RunUntil(args, 0, log);
  ASSERT_EQ(Finish(whole).status, 0);
  std::ifstream calls(log);
  std::vector<std::string> names;
  for (std::string line; std::getline(calls, line);) names.push_back(line);
  ASSERT_FALSE(names.empty()) << "no flush, link or rename was seen";

  for (std::size_t cut = 1; cut <= names.size(); ++cut) {
    SCOPED_TRACE(std::string(share.name) + ", the server gone before call " + std::to_string(cut) +
                 " (" + names[cut - 1] + ")");
    WriteAll(served, earlier);
    TStopped stopped = RunUntil(args, static_cast<int>(cut));
    ASSERT_FALSE(stopped.ended);
    share.stop();
    const TFinished run = Finish(stopped);
    share.start();

    const Bytes found = ReadAll(served);
    const bool succeeded = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    if (succeeded) {
      EXPECT_TRUE(found == image) << "reported written, yet it holds " << found.size() << " bytes";
    } else {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.err;
      EXPECT_TRUE(found == earlier || found == image) << "it holds " << found.size() << " bytes";
      EXPECT_NE(run.err.find(output.string() + ": "), std::string::npos) << run.err;
    }
    for (const auto& entry : fs::directory_iterator(share.served)) {
      const std::string left = entry.path().filename().string();
      if (left.starts_with(".ktr-")) {
        EXPECT_NE(run.err.find(left), std::string::npos)
            << left << " was left on the share, and the message does not name it: " << run.err;
        fs::remove(entry.path());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Shares, ::testing::Values(kSmb, kNfs),
                         [](const auto& info) { return std::string(info.param.name); });

// Samba takes names that differ in case alone for one file, as Windows does; a batch whose two
// images would get such names is refused before anything is written, rather than overwrite the
// first image with another unit's and report both written. The names are long, as long as a
// probe's name may not be.
TEST(SmbShare, ABatchWhoseTwoNamesTheServerTakesForOneIsRefused) {
  if (std::getenv("KTR_IN_GUEST") == nullptr)
    GTEST_SKIP() << "runs in the guest only (tests/guest/guest.sh)";
  kSmb.start();
  const std::string upper(238, 'A'), lower(238, 'a');
  fs::create_directories("/tmp/ktr-in1");
  fs::create_directories("/tmp/ktr-in2");
  WriteAll("/tmp/ktr-in1/" + upper + ".bin", RandomBytes(kKind5.inputSize, 61));
  WriteAll("/tmp/ktr-in2/" + lower + ".bin", RandomBytes(kKind5.inputSize, 62));
  const fs::path out = kSmb.mounted / "batch";
  fs::create_directories(out);  // through the share, as ws

  const TProgramRun run =
      RunProgram({KtrUnderTest(), "unpack", "--force", "-d", out.string(),
                  "/tmp/ktr-in1/" + upper + ".bin", "/tmp/ktr-in2/" + lower + ".bin"});
  EXPECT_TRUE(run.Exited(64)) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string first = (out / (upper + "_full.bin")).string(),
                    second = (out / (lower + "_full.bin")).string();
  EXPECT_NE(run.err.find("would both be unpacked to one file: " + first + " and " + second +
                         " are one name in " + out.string()),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::is_empty(kSmb.served / "batch")) << "nothing written, no probe left";
}

}  // namespace
