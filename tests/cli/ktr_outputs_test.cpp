// Where ktr may write what it makes: one rule for `unpack -o`, `unpack -d` and `pack`, through
// RunKtr, each row of a table run by each of the three.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/utf8_path.h"
#include "kind_table.h"
#include "ktr_run.h"

namespace fs = std::filesystem;

namespace {

// Batch images are named with the system's own separator.
#ifdef _WIN32
const std::string Slash = "\\";
#else
const std::string Slash = "/";
#endif

enum class TWriter { UnpackOne, UnpackBatch, Pack };

void PrintTo(TWriter writer, std::ostream* os) {
  *os << (writer == TWriter::UnpackOne     ? "UnpackOne"
          : writer == TWriter::UnpackBatch ? "UnpackBatch"
                                           : "Pack");
}

// A kind 5 dump and its image in the scratch folder, and a command that writes one output of them.
class KtrOutputTest : public ::testing::TestWithParam<TWriter>, protected TKtrFiles {
 protected:
  void SetUp() override {
    dump = WriteRandomFile(Path("dump.bin"), kKind5.inputSize);
    image = ExpectedImage(kKind5, dump);
    WriteAll(Path("image.bin"), image);
    fs::create_directory(PathFromUtf8(Path("out")));
  }

  // Whether the output is the name given; a batch names its output after the input.
  static bool NamesItsOutput() { return GetParam() != TWriter::UnpackBatch; }
  // The output the command writes: the name given, or the batch's name made from the input's.
  std::string Output(const std::string& given) const {
    return NamesItsOutput() ? given : Path("out") + Slash + "dump_full.bin";
  }
  // What the command's messages call what it writes.
  static std::string Written() { return GetParam() == TWriter::Pack ? "dump" : "image"; }
  // What a successful run leaves at the output.
  const Bytes& Expected() const { return GetParam() == TWriter::Pack ? dump : image; }

  TRun Write(const std::string& given, bool force) const {
    std::vector<std::string> args;
    switch (GetParam()) {
      case TWriter::UnpackOne:
        args = {"unpack", Path("dump.bin"), "-o", given};
        break;
      case TWriter::UnpackBatch:
        args = {"unpack", Path("dump.bin"), "-d", Path("out")};
        break;
      case TWriter::Pack:
        args = {"pack", Path("image.bin"), Path("dump.bin"), "-o", given};
        break;
    }
    if (force) args.emplace_back("--force");
    return Ktr(args);
  }

  Bytes dump;
  Bytes image;
};

TEST_P(KtrOutputTest, AnExistingOutputIsReplacedOnlyWithForce) {
  const std::string output = Output(Path("out") + Slash + "out.bin");
  const Bytes precious = {'k', 'e', 'e', 'p'};
  WriteAll(output, precious);

  const TRun kept = Write(output, false);
  EXPECT_EQ(kept.Status, 2);
  EXPECT_EQ(kept.Out, "");
  EXPECT_EQ(kept.Err, "ktr: " + output + ": Output file exists; use --force to replace it.\n");
  EXPECT_EQ(ReadAll(output), precious);

  const TRun forced = Write(output, true);
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(ReadAll(output), Expected());
  // No temporary file is left behind.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "image.bin", "out"}));
  const auto left = std::distance(fs::directory_iterator(PathFromUtf8(Path("out"))), {});
  EXPECT_EQ(left, 1);
  EXPECT_EQ(ReadAll(Path("dump.bin")), dump);
}

// --force is not offered where it cannot help: a folder, a device or a pipe at the output is named
// for what it is, and nothing is read or opened there; a loop of links cannot be followed. A
// batch's output, named after its input, is made one of these through a link.
TEST_P(KtrOutputTest, AnOutputThatCannotBeAFileIsNamedForWhatItIs) {
  const std::string folderText = "Is a folder; give the " + Written() + " a file name.";
  const std::string deviceText = "Is a device, not a file; no " + Written() + " is written there.";
  struct TTarget {
    std::string given;    // the name given, for the commands that take one
    std::string leadsTo;  // for a batch's output, where a link there leads; empty: a folder
    std::string message;
  };
  std::vector<TTarget> targets = {{Path("made"), "", folderText}};
  fs::create_directory(PathFromUtf8(Path("made")));
  if (NamesItsOutput()) {
    for (const std::string& spelling :
         {std::string("."), std::string(".."), Utf8FromPath(folder.Path())})
      targets.push_back({spelling, "", folderText});
  }
#ifdef _WIN32
  if (NamesItsOutput()) {
    for (const std::string& device :
         std::vector<std::string>{"NUL", "con", "aux.bin", "COM1", "lpt1.txt", "Com9 .bin",
                                  "nul:", "PRN", Path("CON"), Path("AUX.tar.gz"), "\\\\.\\NUL",
                                  Path("out\\con.txt"), Path("CONIN$"), "COM\u00B9", "conout$.bin",
                                  // A drive's folder in the devices' namespace is no file either.
                                  "\\\\.\\" + Path("out\\o.bin")})
      targets.push_back({device, "", deviceText});
    // A colon in the file name names a stream of a file (or, with ::$DATA, the file's own data);
    // wine would make a file of that name, Windows a stream or nothing.
    for (const std::string& stream :
         std::vector<std::string>{"x.bin:s", Path("dump.bin:s"), Path("other.bin::$DATA"),
                                  "y.bin:", "\\\\?\\" + Path("z.bin:s")})
      targets.push_back(
          {stream, "",
           "Names an alternate data stream, not a file; no " + Written() + " is written there."});
  }
#else
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pipeText =
      "Is a pipe (FIFO), not a file; no " + Written() + " is written there.";
  if (NamesItsOutput()) {
    fs::create_symlink("loop", PathFromUtf8(Path("loop")));
    targets.push_back({"/dev/null", "", deviceText});
    targets.push_back({fifo, "", pipeText});
    targets.push_back({Path("loop"), "", "Leads round a loop of symbolic links."});
    // Once "Invalid filename.", which says nothing of the length.
    targets.push_back({Path(std::string(300, 'n') + ".bin"), "",
                       "The name or the path is longer than the system takes."});
  } else {
    targets.push_back({"", "/dev/null", deviceText});
    targets.push_back({"", fifo, pipeText});
    targets.push_back({"", Output(""), "Leads round a loop of symbolic links."});
  }
#endif
  for (const TTarget& target : targets) {
    const std::string output = Output(target.given);
    if (!NamesItsOutput()) {
      if (target.leadsTo.empty())
        fs::create_directory(PathFromUtf8(output));
      else
        fs::create_symlink(PathFromUtf8(target.leadsTo), PathFromUtf8(output));
    }
    for (const bool force : {false, true}) {
      const TRun run = Write(output, force);
      EXPECT_EQ(run.Status, 2) << output << " " << target.leadsTo;
      EXPECT_EQ(run.Out, "") << output;
      EXPECT_EQ(run.Err, "ktr: " + output + ": " + target.message + "\n");
    }
    if (!NamesItsOutput()) fs::remove(PathFromUtf8(output));
  }
  EXPECT_EQ(ReadAll(Path("dump.bin")), dump);
  EXPECT_EQ(ReadAll(Path("image.bin")), image);
}

// A file that holds the very bytes of an input may be that input seen through another mount, where
// its device and inode numbers are others: it is refused as the input, not even replaced with
// --force, before anything is read; and again when a copy takes the output's name only as the
// write begins.
TEST_P(KtrOutputTest, ACopyOfAnInputIsNeverReplaced) {
  const std::string output = Output(Path("out") + Slash + "copy.bin");
  const std::string input = GetParam() == TWriter::Pack ? Path("image.bin") : Path("dump.bin");
  const Bytes& inputBytes = GetParam() == TWriter::Pack ? image : dump;
  const std::string copyText =
      GetParam() == TWriter::Pack
          ? output + " holds the very bytes of the image " + input +
                " and may be that file seen through another mount; pack never replaces the image "
                "or the dump, not even with --force, and nothing is lost by keeping a copy"
          : output + " holds the very bytes of the input " + input +
                " and may be that file seen through another mount; an image is never written over "
                "its input, and nothing is lost by keeping a copy";
  WriteAll(output, inputBytes);
  for (const bool force : {false, true}) {
    const TRun run = Write(output, force);
    EXPECT_EQ(run.Status, 64);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "ktr: " + copyText + "\nRun with --help for more information.\n");
    EXPECT_EQ(ReadAll(output), inputBytes);
  }

  fs::remove(PathFromUtf8(output));
  platform::TTransferLimits limits;
  limits.BeforeOpening = [&] { WriteAll(output, inputBytes); };
  const TRun raced = [&] {
    const TScopedTransferLimits hook(limits);
    return Write(output, true);
  }();
  EXPECT_EQ(raced.Status, 64);
  EXPECT_EQ(raced.Out, "");
  EXPECT_NE(raced.Err.find("Holds the very bytes of the "), std::string::npos) << raced.Err;
  EXPECT_EQ(ReadAll(output), inputBytes);
  EXPECT_EQ(ReadAll(Path("dump.bin")), dump);
  EXPECT_EQ(ReadAll(Path("image.bin")), image);
}

INSTANTIATE_TEST_SUITE_P(Writers, KtrOutputTest,
                         ::testing::Values(TWriter::UnpackOne, TWriter::UnpackBatch,
                                           TWriter::Pack));

}  // namespace
