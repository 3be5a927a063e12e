// The ktr program itself, as a real process: killed by a signal in the middle of a write, run
// under a file-size limit, and meeting failures of single system calls that strace injects
// (a failing device, an interrupted call, an attribute the file system will not take), which
// nothing on a sound machine brings about on demand.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault_conditions.h"
#include "kind_table.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

// The files of one case: a kind 5 dump in one folder, an earlier file at the target in another.
struct TProgramScene {
  TProgramScene() {
    WriteAll(input, inputBytes);
    MakeFolder(scratch / "out");
  }
  void PlaceEarlier() { WriteAll(target, earlier); }

  TScratchFolder scratch;
  std::unique_ptr<TTmpfsMount> tmpfs;
  std::unique_ptr<TFuseMount> fuse;
  std::unique_ptr<TVfatMount> vfat;
  std::string input = scratch / "dump.bin";
  std::string target = scratch / "out" / "image.bin";
  Bytes inputBytes = RandomBytes(kKind5.inputSize, 5);
  Bytes earlier = RandomBytes(4096, 7);
};

std::vector<std::string> Unpack(const TProgramScene& s) {
  return {KTR_PROGRAM, "unpack", s.input, "-o", s.target, "--force"};
}

// Where the target lives: a tmpfs (unnamed temporary files), or a FUSE or FAT file system (named
// ones).
enum class TWhere { Tmpfs, Fuse, Vfat };

void Mount(TProgramScene& s, TWhere where) {
  RequireRoot();
  MakeFolder(s.scratch / "mounted");
  if (where == TWhere::Tmpfs) {
    s.tmpfs = std::make_unique<TTmpfsMount>(s.scratch / "mounted", "size=8m,mode=0777");
  } else if (where == TWhere::Fuse) {
    MakeFolder(s.scratch / "fuse-source");
    s.fuse = std::make_unique<TFuseMount>(s.scratch / "fuse-source", s.scratch / "mounted");
  } else {
    s.vfat = std::make_unique<TVfatMount>(s.scratch / "mounted");
  }
}

struct TKillRow {
  const char* name;
  int signal;
  TWhere where;
  // Temporary files that may stay: only SIGKILL, which no program can catch, leaves the named one.
  std::size_t left;
};

void PrintTo(const TKillRow& row, std::ostream* os) { *os << row.name; }

class KtrKilledMidWrite : public ::testing::TestWithParam<TKillRow> {};

// The file the process has open in folder, if any: its temporary image, named or not.
std::optional<std::string> OpenFileIn(pid_t pid, const std::string& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string link = fs::read_symlink(entry.path(), error).string();
    if (!error && link.rfind(folder + "/", 0) == 0) return link;
  }
  return std::nullopt;
}

// The system calls that put bytes into the image: gathered writes of the fill, copies of the
// regions from the dump inside the system, and the plain writes of a region the system could not
// copy; by name, as strace takes them, and by number.
const std::string Writes = "pwritev,copy_file_range,pwrite64";
bool WritesTheImage(std::uint64_t call) {
  return call == SYS_pwritev || call == SYS_copy_file_range || call == SYS_pwrite64;
}

// Starts the program as from a terminal, traced by this process, and returns its process number
// once it stops entering its first write of the image: it is then in the middle of writing, its
// temporary file open. -1 when it ends before.
pid_t StartedAndStoppedAtItsFirstWrite(const std::vector<std::string>& argv) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    StartAsFromATerminal();
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ExecProgram(argv);
  }
  int status = 0;
  // It stops first as it runs the program.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int passed = 0;  // a signal of the program's own, handed on
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, passed) != 0 ||
        ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
      return -1;
    passed = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      passed = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info call{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) > 0 &&
        call.op == PTRACE_SYSCALL_INFO_ENTRY && WritesTheImage(call.entry.nr))
      return child;
  }
}

TEST_P(KtrKilledMidWrite, LeavesNoTemporaryFileAndDiesOfTheSignal) {
  const TKillRow& row = GetParam();
  TProgramScene scene;
  try {
    Mount(scene, row.where);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  const fs::path folder = scene.scratch / "mounted";
  scene.target = folder / "image.bin";
  scene.PlaceEarlier();

  const pid_t ktr = StartedAndStoppedAtItsFirstWrite(Unpack(scene));
  ASSERT_GT(ktr, 0) << "ktr was not seen writing";
  const std::optional<std::string> temporary = OpenFileIn(ktr, folder.string());
  EXPECT_TRUE(temporary.has_value());
  // The case is what it claims: a named temporary file on FUSE and FAT, none to be seen on tmpfs.
  EXPECT_EQ(LeftoverTemporaries(folder).size(), row.where == TWhere::Tmpfs ? 0u : 1u)
      << temporary.value_or("");

  // Sent while it is stopped, the signal comes as the write returns, once it goes on untraced.
  ASSERT_EQ(::kill(ktr, row.signal), 0);
  if (row.signal != SIGKILL) {
    ASSERT_EQ(::ptrace(PTRACE_DETACH, ktr, nullptr, 0), 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(ktr, &status, 0), ktr);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << "status " << status;

  EXPECT_EQ(LeftoverTemporaries(folder).size(), row.left);
  EXPECT_EQ(ReadAll(scene.target), scene.earlier);
  EXPECT_EQ(ReadAll(scene.input), scene.inputBytes);
}

// Every other signal that ends a program and can be caught, on a file system that needs the
// named temporary file: from a user's kill, a timer, a resource limit, a closed pipe, and the
// ones that report a fault. A sanitizer takes the last of these for itself, to report the fault.
std::vector<TKillRow> OtherEndingSignals() {
  std::vector<TKillRow> rows = {
      {"QuitOnFuse", SIGQUIT, TWhere::Fuse, 0},
      {"BrokenPipeOnFuse", SIGPIPE, TWhere::Fuse, 0},
      {"AlarmOnFuse", SIGALRM, TWhere::Fuse, 0},
      {"User1OnFuse", SIGUSR1, TWhere::Fuse, 0},
      {"User2OnFuse", SIGUSR2, TWhere::Fuse, 0},
      {"VirtualTimerOnFuse", SIGVTALRM, TWhere::Fuse, 0},
      {"ProfilingTimerOnFuse", SIGPROF, TWhere::Fuse, 0},
      {"CpuLimitOnFuse", SIGXCPU, TWhere::Fuse, 0},
      {"PollOnFuse", SIGIO, TWhere::Fuse, 0},
      {"PowerOnFuse", SIGPWR, TWhere::Fuse, 0},
      {"StackFaultOnFuse", SIGSTKFLT, TWhere::Fuse, 0},
      {"AbortOnFuse", SIGABRT, TWhere::Fuse, 0},
      {"TrapOnFuse", SIGTRAP, TWhere::Fuse, 0},
      {"BadSystemCallOnFuse", SIGSYS, TWhere::Fuse, 0},
      {"IllegalInstructionOnFuse", SIGILL, TWhere::Fuse, 0},
      {"FirstRealTimeOnFuse", SIGRTMIN, TWhere::Fuse, 0},
      {"RealTimeOnFuse", SIGRTMIN + 7, TWhere::Fuse, 0},
      {"LastRealTimeOnFuse", SIGRTMAX, TWhere::Fuse, 0},
      {"QuitOnVfat", SIGQUIT, TWhere::Vfat, 0},
      {"User1OnVfat", SIGUSR1, TWhere::Vfat, 0},
  };
#ifdef __x86_64__
  // The two that the C library keeps for itself and will not let a program handle.
  rows.push_back({"LibraryReserved32OnFuse", 32, TWhere::Fuse, 0});
  rows.push_back({"LibraryReserved33OnFuse", 33, TWhere::Fuse, 0});
#endif
#ifndef __SANITIZE_ADDRESS__
  rows.push_back({"SegmentationFaultOnFuse", SIGSEGV, TWhere::Fuse, 0});
  rows.push_back({"BusErrorOnFuse", SIGBUS, TWhere::Fuse, 0});
  rows.push_back({"ArithmeticFaultOnFuse", SIGFPE, TWhere::Fuse, 0});
#endif
  return rows;
}

INSTANTIATE_TEST_SUITE_P(OtherSignals, KtrKilledMidWrite, ::testing::ValuesIn(OtherEndingSignals()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Signals, KtrKilledMidWrite,
                         ::testing::Values(TKillRow{"InterruptOnTmpfs", SIGINT, TWhere::Tmpfs, 0},
                                           TKillRow{"TerminateOnTmpfs", SIGTERM, TWhere::Tmpfs, 0},
                                           TKillRow{"HangUpOnTmpfs", SIGHUP, TWhere::Tmpfs, 0},
                                           TKillRow{"KillOnTmpfs", SIGKILL, TWhere::Tmpfs, 0},
                                           TKillRow{"InterruptOnFuse", SIGINT, TWhere::Fuse, 0},
                                           TKillRow{"TerminateOnFuse", SIGTERM, TWhere::Fuse, 0},
                                           TKillRow{"HangUpOnFuse", SIGHUP, TWhere::Fuse, 0},
                                           TKillRow{"KillOnFuse", SIGKILL, TWhere::Fuse, 1},
                                           TKillRow{"TerminateOnVfat", SIGTERM, TWhere::Vfat, 0},
                                           TKillRow{"KillOnVfat", SIGKILL, TWhere::Vfat, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr const char* kCannotReplace =
    "ktr: {out}: Was kept, since this file system cannot replace a file in one step: remove it "
    "first or choose another name.\n";

// A failure of one system call in ktr, or a condition set by the shell. {in} and {out} in the
// expected text stand for the input and target paths.
struct TCallRow {
  const char* name;
  std::vector<std::string> prefix;  // the program ktr runs under
  bool accessList;                  // the target carries an access list
  int status;
  const char* err;
  bool imageStays = false;  // the image took its name before the failure
};

// {in} in a prefix stands for the input's path: strace -P {in} keeps the failure to the calls on
// the dump, away from the loader's reads of the libraries.
std::vector<std::string> Injected(const std::string& inject, bool onTheDump = false) {
  // LeakSanitizer cannot work under ptrace; a sanitized ktr would end with its complaint.
  std::vector<std::string> prefix = {
      "strace", "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  if (onTheDump) prefix.insert(prefix.end(), {"-P", "{in}"});
  prefix.insert(prefix.end(), {"-e", "inject=" + inject});
  return prefix;
}

void PrintTo(const TCallRow& row, std::ostream* os) { *os << row.name; }

class KtrMeetsAFailingCall : public ::testing::TestWithParam<TCallRow> {};

TEST_P(KtrMeetsAFailingCall, ReportsItAndLosesNothing) {
  const TCallRow& row = GetParam();
  TProgramScene scene;
  scene.PlaceEarlier();
  std::string accessList;
  std::vector<std::string> argv = row.prefix;
  for (std::string& arg : argv)
    if (arg == "{in}") arg = scene.input;
  for (const std::string& arg : Unpack(scene)) argv.push_back(arg);
  TProgramRun run;
  try {
    if (row.accessList) {
      AddToAccessList(scene.target, "u:nobody:rw");
      accessList = AccessListOf(scene.target);
    }
    run = RunProgram(argv);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }

  std::string err = row.err;
  for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{in}", scene.input},
                                   std::pair<std::string, std::string>{"{out}", scene.target}})
    if (const auto at = err.find(mark); at != std::string::npos) err.replace(at, mark.size(), path);
  EXPECT_TRUE(run.Exited(row.status)) << "status " << run.status << ": " << run.err;
  EXPECT_EQ(run.err, err);
  if (row.status == 0 || row.imageStays) {
    EXPECT_EQ(run.out, row.status == 0 ? std::string(kKind5.done) + "\n" : "");
    EXPECT_EQ(ReadAll(scene.target), ExpectedImage(kKind5, scene.inputBytes));
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadAll(scene.target), scene.earlier);
  }
  if (row.accessList) {
    EXPECT_EQ(AccessListOf(scene.target), accessList);
  }
  EXPECT_EQ(ReadAll(scene.input), scene.inputBytes);
  EXPECT_EQ(LeftoverTemporaries(scene.scratch.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KtrMeetsAFailingCall,
    ::testing::Values(
        // ulimit -f: once killed silently by SIGXFSZ, now a reported failure.
        TCallRow{"FileSizeLimit",
                 {"sh", "-c", "ulimit -f 100; exec \"$@\"", "sh"},
                 false,
                 2,
                 "ktr: {out}: I/O error 223 (File too large)\n"},
        // A failing card or stick, at a write, at the flush, or while the dump is read.
        TCallRow{"DeviceFailsAtAWrite", Injected(Writes + ":error=EIO"), false, 2,
                 "ktr: {out}: I/O error 1117 (Input/output error)\n"},
        TCallRow{"DeviceFailsAtTheFlush", Injected("fsync:error=EIO"), false, 2,
                 "ktr: {out}: I/O error 1117 (Input/output error)\n"},
        // The image has its name, but the folder that holds the name cannot be flushed: the image
        // stays, and ktr says that a power cut could still take it back.
        TCallRow{"DeviceFailsAtTheFlushAfterNaming", Injected("fsync:error=EIO:when=2"), false, 2,
                 "ktr: {out}: Was written, but its folder could not be flushed to disk (I/O error "
                 "1117 (Input/output error)), so a power cut could still take it back.\n",
                 true},
        TCallRow{"DeviceFailsAtTheFolderFlush", Injected("fsync:error=EIO:when=3"), false, 2,
                 "ktr: {out}: Was written, but its folder could not be flushed to disk (I/O error "
                 "1117 (Input/output error)), so a power cut could still take it back.\n",
                 true},
        TCallRow{"DeviceFailsWhileTheDumpIsRead",
                 Injected("pread64,copy_file_range:error=EIO", true), false, 2,
                 "ktr: {in}: I/O error 1117 (Input/output error)\n"},
        // An interrupted call that may be repeated is repeated: once shown as "Too many open
        // files".
        TCallRow{"InterruptedWrite", Injected(Writes + ":error=EINTR:when=1"), false, 0, ""},
        TCallRow{"InterruptedFlush", Injected("fsync:error=EINTR:when=1"), false, 0, ""},
        // The access list cannot be put on the new file: nothing is replaced.
        TCallRow{"AccessListRefused", Injected("fsetxattr:error=EOPNOTSUPP"), true, 2,
                 "ktr: {out}: I/O error 50 (Operation not supported)\n"},
        // Once shown as "Disk full".
        TCallRow{"NetworkGoneAtTheFlush", Injected("fsync:error=ENETUNREACH"), false, 2,
                 "ktr: {out}: I/O error 1231 (Network is unreachable)\n"},
        // A quota reached while the disk has room, and a file system remounted read-only
        // mid-write, which refuses root too: once "Disk full." and "File access denied.".
        TCallRow{"QuotaReached", Injected(Writes + ":error=EDQUOT"), false, 2,
                 "ktr: {out}: Disk quota exceeded: the user may write no more there, though the "
                 "disk may have room.\n"},
        TCallRow{"RemountedReadOnly", Injected(Writes + ":error=EROFS"), false, 2,
                 "ktr: {out}: Is on a read-only file system, where nothing can be written.\n"},
        // A file system that will not rename over an existing file (FAT through newer FUSE
        // drivers): the earlier file is kept whole rather than moved aside for a moment.
        TCallRow{"RenameCannotReplace", Injected("rename,renameat,renameat2:error=EEXIST"), false,
                 2, kCannotReplace}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A share whose server goes away in the middle of a write, as far as ktr sees it: the write fails,
// and so does the removal of the hidden temporary file (a FUSE mount has no unnamed ones). The
// earlier file stays, and the message names the file left behind.
TEST(KtrOnAFailingShare, NamesTheTemporaryFileItCouldNotRemove) {
  TProgramScene scene;
  try {
    Mount(scene, TWhere::Fuse);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  const fs::path folder = scene.scratch / "mounted";
  scene.target = folder / "image.bin";
  scene.PlaceEarlier();
  std::vector<std::string> argv = {"strace",
                                   "-f",
                                   "-qq",
                                   "-o",
                                   "/dev/null",
                                   "-E",
                                   "ASAN_OPTIONS=detect_leaks=0",
                                   "-e",
                                   "inject=" + Writes + ":error=EIO",
                                   "-e",
                                   "inject=unlink,unlinkat:error=EIO"};
  for (const std::string& arg : Unpack(scene)) argv.push_back(arg);
  TProgramRun run;
  try {
    run = RunProgram(argv);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  const std::vector<std::string> left = LeftoverTemporaries(folder);
  ASSERT_EQ(left.size(), 1u) << run.err;
  const std::string name = fs::path(left.front()).filename().string();
  EXPECT_TRUE(run.Exited(2)) << run.err;
  EXPECT_EQ(run.err, "ktr: " + scene.target + ": I/O error 1117 (Input/output error); its " +
                         "temporary file " + name + " was left beside it and could not be " +
                         "removed (Input/output error)\n");
  EXPECT_EQ(ReadAll(scene.target), scene.earlier);
  fs::remove(left.front());
}

// Two images whose names differ only in case, in a folder that cannot be asked whether it takes
// them as one (its probe folder cannot be made): they are taken for one, the batch is refused
// with the reason, and nothing is written.
TEST(KtrBatch, NamesTheFolderCannotTellApartAreTakenForOne) {
  TScratchFolder scratch;
  MakeFolder(scratch / "in1");
  MakeFolder(scratch / "in2");
  MakeFolder(scratch / "out");
  const std::string first = scratch / "in1" / "a.bin", second = scratch / "in2" / "A.bin";
  WriteAll(first, RandomBytes(kKind5.inputSize, 8));
  WriteAll(second, RandomBytes(kKind5.inputSize, 9));
  const std::string out = scratch / "out";
  std::vector<std::string> argv = Injected("mkdir,mkdirat:error=EACCES");
  for (const std::string& arg :
       {std::string(KTR_PROGRAM), std::string("unpack"), std::string("-d"), out, first, second})
    argv.push_back(arg);
  TProgramRun run;
  try {
    run = RunProgram(argv);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  EXPECT_TRUE(run.Exited(64)) << run.err;
  EXPECT_EQ(run.err, "ktr: " + first + " and " + second +
                         " may both be unpacked to one file: " + out + "/a_full.bin and " + out +
                         "/A_full.bin could not be told apart in " + out +
                         " (Permission denied), so they are taken for one name\n" +
                         "Run with --help for more information.\n");
  EXPECT_TRUE(fs::is_empty(out));
}

// Whether a rename on the file system of folder replaces an existing file, as Debian 12's FUSE
// driver for FAT does and Debian 13's does not.
bool RenameReplaces(const fs::path& folder) {
  WriteAll(folder / "probe-a", Bytes{1});
  WriteAll(folder / "probe-b", Bytes{2});
  const bool replaces = ::rename((folder / "probe-a").c_str(), (folder / "probe-b").c_str()) == 0;
  fs::remove(folder / "probe-a");
  fs::remove(folder / "probe-b");
  return replaces;
}

// A FAT memory stick, as dumps travel: its files have no permissions of their own to carry over,
// so replacing an image there must neither fail on that nor leave a temporary file behind. Where
// the driver cannot replace a file in one step, the earlier image is kept whole and ktr says why.
TEST(KtrOnFat, ReplacesAnImageAndLeavesNothingElse) {
  TProgramScene scene;
  try {
    Mount(scene, TWhere::Vfat);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  const fs::path folder = scene.scratch / "mounted";
  scene.target = folder / "image.bin";
  const bool replaces = RenameReplaces(folder);
  scene.PlaceEarlier();

  const TProgramRun run = RunProgram(Unpack(scene));
  if (replaces) {
    EXPECT_TRUE(run.Exited(0)) << run.err;
    EXPECT_TRUE(ReadAll(scene.target) == ExpectedImage(kKind5, scene.inputBytes));
  } else {
    std::string err = kCannotReplace;
    err.replace(err.find("{out}"), 5, scene.target);
    EXPECT_TRUE(run.Exited(2)) << run.err;
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(ReadAll(scene.target), scene.earlier);
  }
  EXPECT_EQ(LeftoverTemporaries(folder), std::vector<std::string>{});
}

}  // namespace
