// Something that takes the output's name after ktr has looked and before the finished file is
// placed: without --force it must stay as it is, and ktr must say what it says for an output
// that was there from the start; with --force a name or folder that leads to the dump by then
// must not make ktr write over it. The file layer's seams put it there at exactly that moment, on a
// file system with unnamed temporary files and on FUSE and FAT, which get named ones.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ktr_app.h"
#include "fault_conditions.h"
#include "firmware/process.h"
#include "kind_table.h"
#include "platform/file.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

enum class TWhere { Plain, Fuse, Vfat };
enum class TComing { File, Folder, DanglingLink };
enum class TCommand { UnpackOne, UnpackBatch, Pack };

struct TRaceRow {
  const char* name;
  TWhere where;
  TCommand command;
  TComing coming;
  bool force;
  int status;
  const char* err;  // {out} stands for the output's path
};

void PrintTo(const TRaceRow& row, std::ostream* os) { *os << row.name; }

// The folder the output goes to: a plain one, or FUSE or FAT mounted in the scratch folder, which
// get named temporary files.
struct TOutputFolder {
  TOutputFolder(const fs::path& scratch, TWhere where) {
    if (where == TWhere::Plain) {
      Path = scratch / "out";
      MakeFolder(Path);
      return;
    }
    RequireRoot();
    Path = scratch / "mounted";
    MakeFolder(Path);
    if (where == TWhere::Fuse) {
      MakeFolder(scratch / "fuse-source");
      Fuse = std::make_unique<TFuseMount>(scratch / "fuse-source", Path);
    } else {
      Vfat = std::make_unique<TVfatMount>(Path);
    }
  }

  fs::path Path;
  std::unique_ptr<TFuseMount> Fuse;
  std::unique_ptr<TVfatMount> Vfat;
};

TWhere WhereOf(const TRaceRow& row) { return row.where; }

// A row's scratch folder and the output folder on the row's file system; the row is skipped where
// that file system cannot be mounted here.
template <class TRow>
class TOnOutputFolder : public ::testing::TestWithParam<TRow> {
 protected:
  void SetUp() override {
    try {
      mounted.emplace(scratch.Path(), WhereOf(this->GetParam()));
    } catch (const ENotPossibleHere& e) {
      GTEST_SKIP() << e.what();
    }
  }

  TScratchFolder scratch;
  std::optional<TOutputFolder> mounted;
};

class OutputAppearsBeforePlacing : public TOnOutputFolder<TRaceRow> {};

TEST_P(OutputAppearsBeforePlacing, IsLeftAloneAndReportedAsExisting) {
  const TRaceRow& row = GetParam();
  const fs::path folder = mounted->Path;

  const Bytes dump = RandomBytes(kKind5.inputSize, 41);
  WriteAll(scratch / "dump.bin", dump);
  const Bytes image = ExpectedImage(kKind5, dump);
  // pack writes the dump back from its unedited image, so the bytes written are the dump's.
  WriteAll(scratch / "image.bin", image);
  const fs::path output = folder / (row.command == TCommand::UnpackBatch ? "dump_full.bin" : "o");
  std::vector<std::string> args;
  switch (row.command) {
    case TCommand::UnpackOne:
      args = {"unpack", scratch / "dump.bin", "-o", output};
      break;
    case TCommand::UnpackBatch:
      args = {"unpack", "-d", folder, scratch / "dump.bin"};
      break;
    case TCommand::Pack:
      args = {"pack", scratch / "image.bin", scratch / "dump.bin", "-o", output};
      break;
  }
  if (row.force) args.emplace_back("--force");

  const Bytes intruder = RandomBytes(1000, 43);
  const std::string result = InChild([&] {
    int calls = 0;
    platform::TTransferLimits seam;
    seam.BeforePlacing = [&] {
      ++calls;
      if (row.coming == TComing::File) WriteAll(output, intruder);
      if (row.coming == TComing::Folder) fs::create_directory(output);
      if (row.coming == TComing::DanglingLink) fs::create_symlink("nowhere", output);
    };
    const TScopedTransferLimits hook(seam);
    std::vector<const char*> argv{"ktr"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    const int status = RunKtr(static_cast<int>(argv.size()), argv.data(), out, err);
    return std::to_string(status) + " " + std::to_string(calls) + "\n" + out.str() + "|" +
           err.str();
  });

  std::string err = row.err;
  if (const auto at = err.find("{out}"); at != std::string::npos)
    err.replace(at, 5, output.string());
  const std::string said = std::to_string(row.status) + " 1\n";
  if (row.status == 0) {
    EXPECT_EQ(result.substr(0, said.size()), said) << result;
    EXPECT_EQ(result.substr(result.find('|') + 1), "") << result;
    EXPECT_TRUE(ReadAll(output) == (row.command == TCommand::Pack ? dump : image));
  } else {
    EXPECT_EQ(result, said + "|" + err);
    struct stat st {};
    ASSERT_EQ(::lstat(output.c_str(), &st), 0);
    switch (row.coming) {
      case TComing::File:
        EXPECT_TRUE(ReadAll(output) == intruder);
        break;
      case TComing::Folder:
        EXPECT_TRUE(S_ISDIR(st.st_mode) && fs::is_empty(output));
        break;
      case TComing::DanglingLink:
        EXPECT_TRUE(S_ISLNK(st.st_mode) && fs::read_symlink(output) == "nowhere");
        break;
    }
  }
  EXPECT_EQ(LeftoverTemporaries(folder), std::vector<std::string>{});
  EXPECT_TRUE(ReadAll(scratch / "dump.bin") == dump);
}

constexpr const char* Exists = "ktr: {out}: Output file exists; use --force to replace it.\n";

INSTANTIATE_TEST_SUITE_P(
    Race, OutputAppearsBeforePlacing,
    ::testing::Values(
        TRaceRow{"FileBeforeUnpack", TWhere::Plain, TCommand::UnpackOne, TComing::File, false, 2,
                 Exists},
        TRaceRow{"FileBeforeUnpackInABatch", TWhere::Plain, TCommand::UnpackBatch, TComing::File,
                 false, 2, Exists},
        TRaceRow{"FileBeforePack", TWhere::Plain, TCommand::Pack, TComing::File, false, 2, Exists},
        TRaceRow{"DanglingLinkBeforeUnpack", TWhere::Plain, TCommand::UnpackOne,
                 TComing::DanglingLink, false, 2, Exists},
        TRaceRow{"FolderBeforeUnpack", TWhere::Plain, TCommand::UnpackOne, TComing::Folder, false,
                 2, "ktr: {out}: Is a folder; give the image a file name.\n"},
        TRaceRow{"FolderBeforePack", TWhere::Plain, TCommand::Pack, TComing::Folder, false, 2,
                 "ktr: {out}: Is a folder; give the dump a file name.\n"},
        TRaceRow{"FileBeforeUnpackOnFuse", TWhere::Fuse, TCommand::UnpackOne, TComing::File, false,
                 2, Exists},
        TRaceRow{"FileBeforePackOnFuse", TWhere::Fuse, TCommand::Pack, TComing::File, false, 2,
                 Exists},
        TRaceRow{"FolderBeforeUnpackOnFuse", TWhere::Fuse, TCommand::UnpackOne, TComing::Folder,
                 false, 2, "ktr: {out}: Is a folder; give the image a file name.\n"},
        TRaceRow{"FileBeforeUnpackOnFat", TWhere::Vfat, TCommand::UnpackOne, TComing::File, false,
                 2, Exists},
        TRaceRow{"FileBeforeUnpackInABatchOnFat", TWhere::Vfat, TCommand::UnpackBatch,
                 TComing::File, false, 2, Exists},
        // With --force the file that came is replaced, as one that was there before would be.
        TRaceRow{"FileBeforeForcedUnpack", TWhere::Plain, TCommand::UnpackOne, TComing::File, true,
                 0, ""},
        TRaceRow{"FileBeforeForcedUnpackOnFuse", TWhere::Fuse, TCommand::UnpackOne, TComing::File,
                 true, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What a hostile program can do while ktr writes with --force, so that the output leads to the dump
// (or to the files pack reads) only after ktr has checked it: put a link to the dump at the
// output's name before the write looks at it, or replace the output's folder by a link to the
// dump's folder just before the finished file takes its name. The dump stays the very file it was,
// and a file written lands in the folder that was checked or nowhere.
enum class TSwap { LinkToTheDumpBeforeOpening, FolderLinkedToTheDumpsBeforePlacing };

struct TSwapRow {
  const char* name;
  TWhere where;
  TCommand command;  // UnpackOne or Pack
  TSwap swap;
  int status;
  const char* err;  // {out} and {dump} stand for their paths
};

void PrintTo(const TSwapRow& row, std::ostream* os) { *os << row.name; }

TWhere WhereOf(const TSwapRow& row) { return row.where; }

class InputSwappedIn : public TOnOutputFolder<TSwapRow> {};

TEST_P(InputSwappedIn, IsNeverReplaced) {
  const TSwapRow& row = GetParam();
  // The dump's folder and the output's on one file system, where a rename could reach the dump.
  const fs::path in = mounted->Path / "in";
  const fs::path out = mounted->Path / "out";
  const fs::path checked = mounted->Path / "out.checked";
  MakeFolder(in);
  MakeFolder(out);
  const Bytes dump = RandomBytes(kKind5.inputSize, 51);
  const Bytes image = ExpectedImage(kKind5, dump);
  WriteAll(in / "dump.bin", dump);
  WriteAll(in / "image.bin", image);
  // An earlier file of the dump's own name, which --force may replace.
  const fs::path output = out / "dump.bin";
  WriteAll(output, RandomBytes(100, 52));
  struct stat before {};
  ASSERT_EQ(::stat((in / "dump.bin").c_str(), &before), 0);

  std::vector<std::string> args = {"unpack", in / "dump.bin"};
  if (row.command == TCommand::Pack) args = {"pack", in / "image.bin", in / "dump.bin"};
  for (const std::string arg : {"-o", output.c_str(), "--force"}) args.push_back(arg);
  const std::string result = InChild([&] {
    platform::TTransferLimits seam;
    if (row.swap == TSwap::LinkToTheDumpBeforeOpening) {
      seam.BeforeOpening = [&] {
        fs::remove(output);
        fs::create_symlink(in / "dump.bin", output);
      };
    } else {
      seam.BeforePlacing = [&] {
        fs::rename(out, checked);
        fs::create_directory_symlink(in, out);
      };
    }
    const TScopedTransferLimits hook(seam);
    std::vector<const char*> argv{"ktr"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream said, err;
    const int status = RunKtr(static_cast<int>(argv.size()), argv.data(), said, err);
    return std::to_string(status) + "|" + err.str();
  });

  std::string err = row.err;
  for (const auto& [mark, path] : {std::pair{"{out}", output}, {"{dump}", in / "dump.bin"}})
    if (const auto at = err.find(mark); at != std::string::npos)
      err.replace(at, std::string(mark).size(), path.string());
  EXPECT_EQ(result, std::to_string(row.status) + "|" + err);
  struct stat after {};
  ASSERT_EQ(::stat((in / "dump.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the dump was replaced";
  EXPECT_TRUE(ReadAll(in / "dump.bin") == dump);
  EXPECT_EQ(LeftoverTemporaries(in), std::vector<std::string>{});
  if (row.swap == TSwap::FolderLinkedToTheDumpsBeforePlacing) {
    // Written where it was checked: pack's bytes are the dump's, its image being unedited.
    EXPECT_TRUE(ReadAll(checked / "dump.bin") == (row.command == TCommand::Pack ? dump : image));
    EXPECT_EQ(LeftoverTemporaries(checked), std::vector<std::string>{});
  } else {
    EXPECT_EQ(fs::read_symlink(output), in / "dump.bin");
    EXPECT_EQ(LeftoverTemporaries(out), std::vector<std::string>{});
  }
}

constexpr const char* IsTheInput =
    "ktr: {out}: Is the input {dump} itself; an image is never written over its input.\n";
constexpr const char* IsPacked =
    "ktr: {out}: Leads to the image or the dump being packed by now; pack never replaces either, "
    "not even with --force.\n";

INSTANTIATE_TEST_SUITE_P(
    Race, InputSwappedIn,
    ::testing::Values(TSwapRow{"LinkBeforeUnpack", TWhere::Plain, TCommand::UnpackOne,
                               TSwap::LinkToTheDumpBeforeOpening, 64, IsTheInput},
                      TSwapRow{"LinkBeforePack", TWhere::Plain, TCommand::Pack,
                               TSwap::LinkToTheDumpBeforeOpening, 64, IsPacked},
                      TSwapRow{"LinkBeforeUnpackOnFuse", TWhere::Fuse, TCommand::UnpackOne,
                               TSwap::LinkToTheDumpBeforeOpening, 64, IsTheInput},
                      TSwapRow{"FolderBeforeUnpack", TWhere::Plain, TCommand::UnpackOne,
                               TSwap::FolderLinkedToTheDumpsBeforePlacing, 0, ""},
                      TSwapRow{"FolderBeforePack", TWhere::Plain, TCommand::Pack,
                               TSwap::FolderLinkedToTheDumpsBeforePlacing, 0, ""},
                      TSwapRow{"FolderBeforeUnpackOnFuse", TWhere::Fuse, TCommand::UnpackOne,
                               TSwap::FolderLinkedToTheDumpsBeforePlacing, 0, ""},
                      TSwapRow{"FolderBeforePackOnFuse", TWhere::Fuse, TCommand::Pack,
                               TSwap::FolderLinkedToTheDumpsBeforePlacing, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

#if !defined(__SANITIZE_ADDRESS__)
// Recurses until the stack is gone; the run-time test keeps the compiler from seeing that.
[[gnu::noinline]] int Deeper(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];
  return Deeper(depth + 1) + frame[0];
}

// The program's stack overflows while a named temporary file holds the finished image: the
// handler, on a stack of its own, still removes it, and the program dies of the fault. (Not under
// AddressSanitizer, which handles faults itself.)
TWhere WhereOf(TWhere where) { return where; }

class StackOverflowBeforePlacing : public TOnOutputFolder<TWhere> {};

TEST_P(StackOverflowBeforePlacing, LeavesNoTemporaryFile) {
  const fs::path folder = mounted->Path;
  WriteAll(scratch / "dump.bin", RandomBytes(kKind5.inputSize, 47));
  const fs::path output = folder / "o";
  const std::string input = (scratch / "dump.bin").string();

  const std::string result = InChild([&] {
    const pid_t ktr = ::fork();
    if (ktr == 0) {
      PrepareProcessForWriting();
      platform::TTransferLimits seam;
      bool temporaryFound = false;
      seam.BeforePlacing = [&] {
        temporaryFound = !LeftoverTemporaries(folder).empty();
        if (temporaryFound) (void)Deeper(0);
      };
      const TScopedTransferLimits hook(seam);
      const std::array<const char*, 5> argv{"ktr", "unpack", input.c_str(), "-o", output.c_str()};
      std::ostringstream out, err;
      RunKtr(static_cast<int>(argv.size()), argv.data(), out, err);
      ::_exit(temporaryFound ? 0 : 4);
    }
    int status = 0;
    ::waitpid(ktr, &status, 0);
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
  });

  EXPECT_EQ(result, "signal " + std::to_string(SIGSEGV));
  EXPECT_EQ(LeftoverTemporaries(folder), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(NamedTemporaries, StackOverflowBeforePlacing,
                         ::testing::Values(TWhere::Fuse, TWhere::Vfat), [](const auto& info) {
                           return std::string(info.param == TWhere::Fuse ? "Fuse" : "Fat");
                         });
#endif

}  // namespace
