// Rows for what names and standard streams can do to a run: an image written over its own dump by
// another spelling, output names that a FAT memory stick takes as one, results that cannot reach
// a full or closed standard output, and memory that runs out in the middle of a batch. Each row
// brings the condition about for real, in a child process or in the real ktr program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ktr_app.h"
#include "cli/ktr_run.h"
#include "fault_conditions.h"
#include "kind_table.h"
#include "platform/file.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> SortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The real ktr with its standard output as the row makes it: "closed", or a file to open for it.
// Standard error goes to a file that is returned with the status.
TRun RunProgram(const std::vector<std::string>& args, const std::string& stdoutAs,
                const fs::path& scratch) {
  const fs::path errFile = scratch / "stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    if (stdoutAs == "closed") {
      ::close(STDOUT_FILENO);
    } else {
      const int out = ::open(stdoutAs.c_str(), O_WRONLY);
      ::dup2(out, STDOUT_FILENO);
      ::close(out);
    }
    std::vector<std::string> argv{KTR_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ExecProgram(argv);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), "", Slurp(errFile)};
}

// ktr unpack X -o X in every spelling a shell offers, run from the dump's own folder: relative
// against absolute, ./ and .., a symbolic link beside the dump and one in the output folder. The
// dump stays as it was and nothing else appears.
TEST(IdentityFaults, NoSpellingOfTheDumpIsReplaced) {
  TScratchFolder scratch;
  MakeFolder(scratch / "in");
  MakeFolder(scratch / "out");
  const Bytes dump = RandomBytes(kKind3.inputSize, 31);
  WriteAll(scratch / "in" / "dump.bin", dump);
  fs::create_symlink("dump.bin", scratch / "in" / "alias.bin");
  fs::create_symlink("../in/dump.bin", scratch / "out" / "dump_full.bin");
  const std::string absolute = scratch / "in" / "dump.bin";

  const std::vector<std::vector<std::string>> cases = {
      {"unpack", "--force", "dump.bin", "-o", absolute},
      {"unpack", "--force", absolute, "-o", "./dump.bin"},
      {"unpack", "--force", "dump.bin", "-o", "../in/dump.bin"},
      {"unpack", "--force", "alias.bin", "-o", "dump.bin"},
      {"unpack", "dump.bin", "-o", "alias.bin"},
      {"unpack", "--force", "-d", "../out", "dump.bin"},
  };
  for (const auto& args : cases) {
    const TRun run = TRun::Decode(InChild([&] {
      if (::chdir((scratch / "in").c_str()) != 0) throw std::runtime_error("chdir");
      return Ktr(args).Encode();
    }));
    EXPECT_EQ(run.Status, KtrUsageError) << args[2] << " " << args.back();
    EXPECT_NE(run.Err.find(" is the input "), std::string::npos) << run.Err;
  }
  EXPECT_EQ(ReadAll(scratch / "in" / "dump.bin"), dump);
  EXPECT_EQ(SortedNames(scratch / "in"), (std::vector<std::string>{"alias.bin", "dump.bin"}));
  EXPECT_EQ(SortedNames(scratch / "out"), (std::vector<std::string>{"dump_full.bin"}));
  EXPECT_TRUE(fs::is_symlink(scratch / "out" / "dump_full.bin"));
}

// The dump's folder seen a second time through a FUSE mount (bindfs keeps the inode number, with
// a device number of its own): the dump under the other mount has another identity, yet it is the
// dump, known by its bytes. Neither unpack nor pack writes over it, not even with --force.
TEST(IdentityFaults, TheDumpThroughAnotherMountIsNotReplaced) {
  TScratchFolder scratch;
  std::unique_ptr<TFuseMount> view;
  try {
    view = MountView(scratch.Path());
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  const Bytes dump = RandomBytes(kKind5.inputSize, 32);
  WriteAll(scratch / "real" / "d5.bin", dump);
  WriteAll(scratch / "real" / "d5_full.bin", ExpectedImage(kKind5, dump));
  const std::string real = scratch / "real" / "d5.bin", seen = scratch / "view" / "d5.bin";
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(real.c_str(), &a), 0);
  ASSERT_EQ(::stat(seen.c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev) << "the mount shows the same identity: the row proves nothing";

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"unpack", real, "-o", seen, "--force"},
           {"unpack", real, "-o", seen},
           {"pack", scratch / "real" / "d5_full.bin", real, "-o", seen, "--force"}}) {
    const TRun run = Ktr(args);
    EXPECT_EQ(run.Status, KtrUsageError) << args[0] << " " << run.Err;
    EXPECT_NE(run.Err.find(seen + " holds the very bytes of the "), std::string::npos) << run.Err;
    EXPECT_EQ(ReadAll(real), dump);
  }
  EXPECT_EQ(SortedNames(scratch / "real"), (std::vector<std::string>{"d5.bin", "d5_full.bin"}));

  // The dump just rewritten in place: the view still remembers the size it had a moment ago,
  // which must not make it pass for another file.
  WriteAll(real, ExpectedImage(kKind5, dump));
  ASSERT_EQ(::stat(seen.c_str(), &b), 0);
  ASSERT_EQ(b.st_size, 851'968);
  WriteAll(real, dump);
  const TRun rewritten = Ktr({"unpack", real, "-o", seen, "--force"});
  EXPECT_EQ(rewritten.Status, KtrUsageError) << rewritten.Err;
  EXPECT_EQ(ReadAll(real), dump);
}

// The dump's folder seen through a view that hides read permission (bindfs -p a-r), run as an
// ordinary user: the dump there has an identity of its own and its bytes cannot be read to compare,
// yet it has the dump's size. It may be the dump, so nothing is written over it, not even with
// --force; its mode stays as it was.
TEST(IdentityFaults, AnOutputOfTheDumpsSizeThatCannotBeReadIsNotReplaced) {
  TScratchFolder scratch;
  std::unique_ptr<TFuseMount> view;
  try {
    view = MountUnreadableView(scratch.Path());
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  const Bytes dump = RandomBytes(kKind5.inputSize, 33);
  const std::string real = scratch / "real" / "d5.bin", seen = scratch / "view" / "d5.bin";
  const std::string image = scratch / "real" / "d5_full.bin";
  WriteAll(real, dump);
  WriteAll(image, ExpectedImage(kKind5, dump));
  const fs::perms dumpMode = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
  fs::permissions(real, dumpMode);
  for (const std::string& path : {std::string(scratch / "real"), real, image})
    ASSERT_EQ(::chown(path.c_str(), NobodyId, NobodyId), 0);
  ASSERT_EQ(InChild([&] {
              BecomeNobody();
              const int fd = ::open(seen.c_str(), O_RDONLY);
              if (fd >= 0) ::close(fd);
              return std::string(fd < 0 && errno == EACCES ? "hidden" : "readable");
            }),
            "hidden")
      << "the view lets the dump be read: the row proves nothing";

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"unpack", real, "-o", seen, "--force"},
                                             {"unpack", real, "-o", seen},
                                             {"pack", image, real, "-o", seen, "--force"}}) {
    const TRun run = TRun::Decode(InChild([&] {
      BecomeNobody();
      return Ktr(args).Encode();
    }));
    EXPECT_EQ(run.Status, KtrUsageError) << args[0] << " " << run.Err;
    EXPECT_NE(
        run.Err.find(seen + " has the size of the " + (args[0] == "pack" ? "dump " : "input ") +
                     real + " but cannot be read to tell the two apart"),
        std::string::npos)
        << run.Err;
    EXPECT_EQ(ReadAll(real), dump);
    EXPECT_EQ(fs::status(real).permissions(), dumpMode);
  }
  EXPECT_EQ(SortedNames(scratch / "real"), (std::vector<std::string>{"d5.bin", "d5_full.bin"}));
}

// Results that cannot be written, in the real program: a full device, a closed descriptor, and
// the help and version texts into either. The message goes to stderr and the status is 74; the
// images themselves are written whole all the same.
TEST(IdentityFaults, ResultsThatCannotReachStandardOutput) {
  TScratchFolder scratch;
  MakeFolder(scratch / "out");
  const Bytes dump = RandomBytes(kKind5.inputSize, 32);
  const std::string input = scratch / "dump.bin";
  WriteAll(input, dump);

  struct TCase {
    std::vector<std::string> args;
    std::string stdoutAs;
  };
  const std::vector<TCase> cases = {
      {{"info", input}, "/dev/full"},
      {{"info", input}, "closed"},
      {{"--help"}, "/dev/full"},
      {{"--version"}, "/dev/full"},
      {{"--version"}, "closed"},
      {{"unpack", "--help"}, "closed"},
      {{"unpack", "--force", "-d", scratch / "out", input}, "closed"},
      {{"unpack", "--force", "-d", scratch / "out", input}, "/dev/full"},
  };
  for (const TCase& c : cases) {
    const TRun run = RunProgram(c.args, c.stdoutAs, scratch.Path());
    EXPECT_EQ(run.Status, KtrOutputFailure) << c.args[0] << " into " << c.stdoutAs;
    EXPECT_EQ(run.Err, "ktr: The results could not be written to standard output.\n")
        << c.args[0] << " into " << c.stdoutAs;
  }
  EXPECT_EQ(ReadAll(scratch / "out" / "dump_full.bin"), ExpectedImage(kKind5, dump));
  EXPECT_EQ(SortedNames(scratch / "out"), (std::vector<std::string>{"dump_full.bin"}));
}

// With too little memory for a dump, each file says so by name and the batch goes on: the file
// after it that needs no memory is still reported, and nothing is left half written.
// Not built with AddressSanitizer: it reserves terabytes of address space, so no limit on it can
// leave a little room, and its allocator ends the process instead of throwing.
#if !defined(__SANITIZE_ADDRESS__)
// Limits the process's address space to a megabyte above what it has now.
void LeaveOneMegabyte() {
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t size = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) size = std::stoull(line.substr(7)) * 1024;
  const rlimit limit{size + (rlim_t{1} << 20), size + (rlim_t{1} << 20)};
  if (size == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
    throw std::runtime_error("cannot limit the address space");
}

TEST(IdentityFaults, OutOfMemoryNamesTheFileAndTheBatchGoesOn) {
  TScratchFolder scratch;
  MakeFolder(scratch / "out");
  const std::string first = scratch / "first.bin", second = scratch / "second.bin",
                    odd = scratch / "odd.bin";
  WriteAll(first, RandomBytes(kKind5.inputSize, 33));
  WriteAll(second, RandomBytes(kKind3.inputSize, 34));
  WriteAll(odd, RandomBytes(12, 35));
  const std::string out = scratch / "out";

  const TRun run = TRun::Decode(InChild([&] {
    Ktr({"info", first});  // the program's own small allocations are made once, beforehand
    LeaveOneMegabyte();    // less than any dump needs
    // Copied file to file inside the system a dump needs no memory of its size; here the system
    // cannot copy (as between two file systems), so each dump has to pass through memory.
    const TScopedTransferLimits hook({{}, {}, {}, [](std::size_t) { return std::size_t{0}; }});
    return Ktr({"unpack", "-d", out, first, second, odd}).Encode();
  }));
  EXPECT_EQ(run.Status, KtrInOutFailure);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "ktr: " + first + ": Out of memory.\nktr: " + second +
                         ": Out of memory.\nktr: " + odd +
                         ": Прошивка имеет неверный размер (12 bytes; accepted sizes: 950272, "
                         "2029568, 458720, 1625088, 786432)\n");
  EXPECT_TRUE(fs::is_empty(scratch / "out"));
}

// Pack holds the dump, then the image, in memory: when one does not fit, it is named, with exit
// status 2 as for unpack and info, and nothing is written.
TEST(IdentityFaults, OutOfMemoryInPackNamesTheFile) {
  TScratchFolder scratch;
  const std::string dump = scratch / "dump.bin", image = scratch / "image.bin",
                    output = scratch / "packed.bin";
  const Bytes dumpBytes = RandomBytes(kKind2.inputSize, 36);
  WriteAll(dump, dumpBytes);
  WriteAll(image, ExpectedImage(kKind2, dumpBytes));

  const TRun run = TRun::Decode(InChild([&] {
    Ktr({"info", dump});  // the program's own small allocations are made once, beforehand
    LeaveOneMegabyte();   // less than the 2 MB dump needs
    return Ktr({"pack", image, dump, "-o", output}).Encode();
  }));
  EXPECT_EQ(run.Status, KtrInOutFailure);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "ktr: " + dump + ": Out of memory.\n");
  EXPECT_FALSE(fs::exists(output));
}
#endif

// On FAT, a.bin and A.BIN are one name: their images would go into one file, so the batch is
// refused before anything is written, with --force or without; the dump is found under any case
// of its name; and asking the file system leaves nothing behind.
TEST(IdentityFaults, NamesAFatStickTakesAsOne) {
  TScratchFolder scratch;
  const fs::path root = scratch.Path() / "stick";
  std::unique_ptr<TVfatMount> stick;
  try {
    stick = MountFatStick(root);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  // FAT has no permissions to set.
  for (const char* name : {"d1", "d2", "out"}) fs::create_directory(root / name);
  const Bytes lower = RandomBytes(kKind5.inputSize, 36);
  WriteAll(root / "d1" / "a.bin", lower);
  WriteAll(root / "d2" / "A.BIN", RandomBytes(kKind3.inputSize, 37));
  const std::string out = root / "out";

  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"unpack", "-d", out, root / "d1" / "a.bin",
                                     root / "d2" / "A.BIN"};
    if (force) args.insert(args.begin() + 1, "--force");
    const TRun run = TRun::Decode(InChild([&] { return Ktr(args).Encode(); }));
    EXPECT_EQ(run.Status, KtrUsageError) << run.Err;
    EXPECT_EQ(run.Err, "ktr: " + std::string(root / "d1" / "a.bin") + " and " +
                           std::string(root / "d2" / "A.BIN") +
                           " would both be unpacked to one file: " + out + "/a_full.bin and " +
                           out + "/A_full.bin are one name in " + out +
                           "\nRun with --help for more information.\n");
    EXPECT_TRUE(fs::is_empty(out)) << "nothing written, no probe left behind";
  }

  // The dump under another case of its name, or of its folder's, is the dump: also through FUSE,
  // which makes up a new inode number for each spelling. A batch image that folds to an input's
  // name and pack's output are refused alike. (The pack's image lies outside the stick.)
  WriteAll(root / "d1" / "A_FULL.BIN", RandomBytes(kKind3.inputSize, 39));
  WriteAll(scratch / "image.bin", ExpectedImage(kKind5, lower));
  const std::vector<std::vector<std::string>> overDump = {
      {"unpack", "--force", root / "d1" / "a.bin", "-o", root / "D1" / "A.Bin"},
      {"unpack", "--force", root / "d1" / "a.bin", "-o", root / "d1" / "A.bin"},
      {"unpack", "--force", "-d", root / "d1", root / "d1" / "a.bin", root / "d1" / "A_FULL.BIN"},
      {"pack", "--force", scratch / "image.bin", root / "d1" / "a.bin", "-o",
       root / "D1" / "A.BIN"},
  };
  for (const auto& args : overDump) {
    const TRun over = TRun::Decode(InChild([&] { return Ktr(args).Encode(); }));
    EXPECT_EQ(over.Status, KtrUsageError) << over.Err;
    EXPECT_NE(over.Err.find(args[0] == "pack" ? " is the dump " : " is the input "),
              std::string::npos)
        << over.Err;
  }
  EXPECT_EQ(ReadAll(root / "d1" / "a.bin"), lower);
  EXPECT_EQ(SortedNames(root / "d1"), (std::vector<std::string>{"A_FULL.BIN", "a.bin"}));
  fs::remove(root / "d1" / "A_FULL.BIN");

  // Names as long as the stick takes: the folder is still asked, not taken at its word.
  const std::string upper(238, 'A'), lower238(238, 'a');
  MakeFolder(scratch / "in1");
  MakeFolder(scratch / "in2");
  WriteAll(scratch / "in1" / (upper + ".bin"), RandomBytes(kKind5.inputSize, 40));
  WriteAll(scratch / "in2" / (lower238 + ".bin"), RandomBytes(kKind3.inputSize, 41));
  const TRun longNames = TRun::Decode(InChild([&] {
    return Ktr({"unpack", "--force", "-d", out, scratch / "in1" / (upper + ".bin"),
                scratch / "in2" / (lower238 + ".bin")})
        .Encode();
  }));
  EXPECT_EQ(longNames.Status, KtrUsageError) << longNames.Err;
  EXPECT_NE(longNames.Err.find(" would both be unpacked to one file: " + out + "/" + upper +
                               "_full.bin and " + out + "/" + lower238 + "_full.bin are one name"),
            std::string::npos)
      << longNames.Err;
  EXPECT_TRUE(fs::is_empty(out)) << "nothing written, no probe left behind";

  // Names that differ in more than case are two files there too.
  WriteAll(root / "d2" / "b.bin", RandomBytes(kKind3.inputSize, 38));
  const TRun two = TRun::Decode(InChild([&] {
    return Ktr({"unpack", "-d", out, root / "d1" / "a.bin", root / "d2" / "b.bin"}).Encode();
  }));
  EXPECT_EQ(two.Status, KtrSuccess) << two.Err;
  EXPECT_EQ(ReadAll(root / "out" / "a_full.bin"), ExpectedImage(kKind5, lower));
  EXPECT_EQ(SortedNames(out), (std::vector<std::string>{"a_full.bin", "b_full.bin"}));
}

}  // namespace
