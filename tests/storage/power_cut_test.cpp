// Power cuts on the file systems workshops keep dumps on, in the guest (tests/guest/guest.sh),
// which has the loop devices, device-mapper and file systems this machine's kernel may lack. A
// file system is made on a device-mapper device over a loop device; ktr is stopped just before a
// flush, link or rename of its own (each in turn), or cut right after it has exited; from then on
// every write to the device is dropped (dm-flakey's drop_writes, as xfstests cut power), the
// program and any FUSE driver are killed, and the file system is mounted again as it was left on
// the device. Then each output holds the whole file it had before or the whole new one, never
// anything else, and once ktr has reported an output written (its success line, or exit 0) only
// the new one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

void Run(const std::vector<std::string>& argv) {
  const TProgramRun run = RunProgram(argv);
  if (!run.Exited(0)) {
    std::string line;
    for (const std::string& arg : argv) line += arg + " ";
    throw std::runtime_error(line + "failed: " + run.err);
  }
}

std::string Output(const std::vector<std::string>& argv) {
  const TProgramRun run = RunProgram(argv);
  if (!run.Exited(0)) throw std::runtime_error(argv.front() + " failed: " + run.err);
  return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
}

// A file system as a workshop meets it, and how it is made and mounted.
struct TFileSystem {
  const char* name;
  std::vector<std::string> make;   // the device's path is added
  std::vector<std::string> mount;  // the device's and the mount point's paths are added
  const char* driver = nullptr;    // the FUSE driver's process name, which a power cut ends too
  const char* size = "160M";       // XFS takes no less than 300 MiB
};

void PrintTo(const TFileSystem& system, std::ostream* os) { *os << system.name; }

const fs::path kMounted = "/mnt/ktr-cut";
const std::string kMapped = "ktr-cut";

// Ends every process of that name at once, and waits until they are gone.
void KillAll(const std::string& name) {
  std::vector<pid_t> killed;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    if (comm != name) continue;
    killed.push_back(std::stoi(pid));
    ::kill(killed.back(), SIGKILL);
  }
  // Gone, or a zombie that nobody in the guest may reap: either way it writes no more.
  const auto running = [](pid_t pid) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const auto state = stat.find(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
  };
  for (const pid_t pid : killed)
    while (running(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A file system on dm-flakey over a loop device over a file in the guest's memory.
class TFlakeyDisk {
 public:
  explicit TFlakeyDisk(const TFileSystem& system) : system_(system) {
    Run({"modprobe", "dm-flakey"});
    Run({"truncate", "-s", system.size, image_});
    loop_ = Output({"losetup", "--find", "--show", image_});
    sectors_ = Output({"blockdev", "--getsz", loop_});
    Load("linear " + loop_ + " 0", false);
    std::vector<std::string> make = system.make;
    make.push_back(Device());
    Run(make);
    fs::create_directories(kMounted);
    Mount();
  }
  ~TFlakeyDisk() {
    (void)RunProgram({"umount", "-l", kMounted.string()});
    (void)RunProgram({"dmsetup", "remove", "--force", kMapped});
    (void)RunProgram({"losetup", "-d", loop_});
    fs::remove(image_);
  }
  TFlakeyDisk(const TFlakeyDisk&) = delete;
  TFlakeyDisk& operator=(const TFlakeyDisk&) = delete;

  // Every write from now on is lost, as in a power cut: the file system is not asked to flush.
  void CutPower() { Load("flakey " + loop_ + " 0 0 180 1 drop_writes", true); }

  // What a power cut leaves: the driver gone, and the device as it was when the power went.
  void Restart() {
    if (system_.driver != nullptr) KillAll(system_.driver);
    Run({"umount", kMounted.string()});
    Load("linear " + loop_ + " 0", true);
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
    Mount();
  }

 private:
  std::string Device() const { return "/dev/mapper/" + kMapped; }

  // The resume swaps the tables without asking the file system to flush first (--nolockfs).
  void Load(const std::string& table, bool replacing) {
    const std::string line = "0 " + sectors_ + " " + table;
    if (!replacing) {
      Run({"dmsetup", "create", kMapped, "--table", line});
      return;
    }
    Run({"dmsetup", "load", kMapped, "--table", line});
    Run({"dmsetup", "resume", "--nolockfs", kMapped});
  }

  void Mount() {
    std::vector<std::string> mount = system_.mount;
    mount.insert(mount.end(), {Device(), kMounted.string()});
    Run(mount);
  }

  TFileSystem system_;
  std::string image_ = "/tmp/ktr-cut.img";
  std::string loop_;
  std::string sectors_;
};

// One output of a case: what stood there before (nothing, or an earlier file) and what ktr
// writes there, and the line by which ktr says it is written, where it says so per output.
struct TOutput {
  fs::path path;
  std::optional<Bytes> before;
  Bytes after;
  std::string doneLine;
};

struct TCase {
  const char* name;
  std::vector<std::string> args;  // ktr's arguments
  std::vector<TOutput> outputs;
};

std::optional<Bytes> Found(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return ReadAll(path);
}

std::string Describe(const std::optional<Bytes>& found, const TOutput& output) {
  if (!found) return "nothing";
  if (*found == output.after) return "the new file";
  if (output.before && *found == *output.before) return "the earlier file";
  return std::to_string(found->size()) + " bytes of something else";
}

// The cases, each in a folder of its own on the disk, with its earlier files written and flushed.
std::vector<TCase> Cases(const fs::path& inputs, const fs::path& folder) {
  const Bytes d5 = ReadAll(inputs / "d5.bin");
  const Bytes d3 = ReadAll(inputs / "d3.bin");
  const Bytes earlier = RandomBytes(4096, 77);
  fs::create_directories(folder / "out");
  for (const char* name : {"old.bin", "packed.bin", "out/d3_full.bin"})
    WriteAll(folder / name, earlier);
  ::sync();
  const std::string in5 = inputs / "d5.bin", in3 = inputs / "d3.bin";
  return {
      {"unpack -o",
       {"unpack", in5, "-o", folder / "new.bin"},
       {{folder / "new.bin", std::nullopt, ExpectedImage(kKind5, d5), ""}}},
      {"unpack -o --force",
       {"unpack", "--force", in5, "-o", folder / "old.bin"},
       {{folder / "old.bin", earlier, ExpectedImage(kKind5, d5), ""}}},
      {"batch",
       {"unpack", "--force", "-d", folder / "out", in5, in3},
       {{folder / "out" / "d5_full.bin", std::nullopt, ExpectedImage(kKind5, d5),
         (folder / "out" / "d5_full.bin").string() + ": " + kKind5.done},
        {folder / "out" / "d3_full.bin", earlier, ExpectedImage(kKind3, d3),
         (folder / "out" / "d3_full.bin").string() + ": " + kKind3.done}}},
      // An unedited image packs back into the very dump.
      {"pack --force",
       {"pack", "--force", inputs / "i5.bin", in5, "-o", folder / "packed.bin"},
       {{folder / "packed.bin", earlier, d5, ""}}},
  };
}

class PowerCut : public ::testing::TestWithParam<TFileSystem> {};

TEST_P(PowerCut, LeavesTheWholeEarlierOrTheWholeNewFileAndKeepsWhatWasReported) {
  if (std::getenv("KTR_IN_GUEST") == nullptr)
    GTEST_SKIP() << "runs in the guest only (tests/guest/guest.sh)";
  const fs::path inputs = "/tmp/ktr-cut-inputs";
  fs::create_directories(inputs);
  const Bytes d5 = RandomBytes(kKind5.inputSize, 5);
  WriteAll(inputs / "d5.bin", d5);
  WriteAll(inputs / "d3.bin", RandomBytes(kKind3.inputSize, 3));
  WriteAll(inputs / "i5.bin", ExpectedImage(kKind5, d5));
  TFlakeyDisk disk(GetParam());

  int folders = 0;
  const std::size_t caseCount = Cases(inputs, kMounted / "probe").size();
  fs::remove_all(kMounted / "probe");
  for (std::size_t c = 0; c < caseCount; ++c) {
    // The watched calls of one whole run, counted on the file system itself.
    const std::string log = "/tmp/ktr-cut.log";
    fs::remove(log);
    TCase counted = Cases(inputs, kMounted / std::to_string(++folders))[c];
    TStopped whole = RunUntil(counted.args, 0, log);
    Collect(whole);
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << counted.name;
    std::ifstream calls(log);
    std::vector<std::string> names;
    for (std::string line; std::getline(calls, line);) names.push_back(line);
    ASSERT_FALSE(names.empty()) << counted.name << ": no flush, link or rename was seen";

    // Cut before each of those calls, and once after the program has ended.
    for (std::size_t cut = 1; cut <= names.size() + 1; ++cut) {
      const TCase run = Cases(inputs, kMounted / std::to_string(++folders))[c];
      const std::string moment =
          cut <= names.size() ? "before call " + std::to_string(cut) + " (" + names[cut - 1] + ")"
                              : "after the program ended";
      SCOPED_TRACE(std::string(GetParam().name) + ", " + run.name + ", cut " + moment);
      TStopped stopped = RunUntil(run.args, static_cast<int>(cut));
      disk.CutPower();
      const std::string out = Collect(stopped);
      const bool succeeded =
          stopped.ended && WIFEXITED(stopped.status) && WEXITSTATUS(stopped.status) == 0;
      disk.Restart();
      for (const TOutput& output : run.outputs) {
        const std::optional<Bytes> found = Found(output.path);
        const bool reported = succeeded || (!output.doneLine.empty() &&
                                            out.find(output.doneLine + "\n") != std::string::npos);
        if (reported) {
          EXPECT_TRUE(found == output.after)
              << output.path << " was reported written, and holds " << Describe(found, output);
        } else {
          EXPECT_TRUE(found == output.after || found == output.before)
              << output.path << " holds " << Describe(found, output);
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, PowerCut,
    ::testing::Values(
        TFileSystem{"ext4", {"mkfs.ext4", "-q", "-F"}, {"mount", "-t", "ext4"}},
        TFileSystem{"xfs", {"mkfs.xfs", "-q", "-f"}, {"mount", "-t", "xfs"}, nullptr, "320M"},
        TFileSystem{"btrfs", {"mkfs.btrfs", "-q", "-f"}, {"mount", "-t", "btrfs"}},
        TFileSystem{"vfat", {"mkfs.vfat"}, {"mount", "-t", "vfat"}},
        TFileSystem{"exfat", {"mkfs.exfat"}, {"mount", "-t", "exfat"}},
        TFileSystem{"exfat_fuse", {"mkfs.exfat"}, {"mount.exfat-fuse"}, "mount.exfat-fus"},
        TFileSystem{"vfat_fuse", {"mkfs.vfat"}, {"fusefat", "-o", "rw+"}, "fusefat"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
