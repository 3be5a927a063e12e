#include "cli/ktr_app.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exit_statuses.h"
#include "firmware/utf8_path.h"
#include "kind_table.h"
#include "ktr_run.h"
#include "platform/file.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

// Batch images are named with the system's own separator.
#ifdef _WIN32
const std::string Slash = "\\";
#else
const std::string Slash = "/";
#endif

class KtrTest : public ::testing::Test, protected TKtrFiles {
 protected:
  std::string MakeFolder(const std::string& name) const {
    fs::create_directories(PathFromUtf8(Path(name)));
    return Path(name);
  }
};

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(PathFromUtf8(folder)))
    names.push_back(Utf8FromPath(entry.path().filename()));
  return names;
}

// The done messages of kinds 3 and 5 end in a Latin "a" (0x61) before the full stop.
const std::string kKind5Done = kKind5.done;
const std::string kKind3Done = kKind3.done;

TEST_F(KtrTest, VersionAndHelp) {
  const TRun version = Ktr({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "Talvor-KTR V " KTR_VERSION "\n");
  EXPECT_EQ(version.Err, "");

  const TRun help = Ktr({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("info"), std::string::npos);
  EXPECT_NE(help.Out.find("unpack"), std::string::npos);
  EXPECT_EQ(help.Err, "");

  const TRun unpackHelp = Ktr({"unpack", "--help"});
  EXPECT_EQ(unpackHelp.Status, 0);
  EXPECT_NE(unpackHelp.Out.find("--force"), std::string::npos);
}

// The rows of the Markdown table that follows the heading row `heading` in a document: the
// status of each and its meaning, written without the document's code marks.
std::map<int, std::string> StatusTable(const std::string& path, const std::string& heading) {
  std::ifstream document(PathFromUtf8(path));
  std::map<int, std::string> rows;
  bool inTable = false;
  for (std::string line; std::getline(document, line);) {
    if (line == heading) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| ", 0) != 0) break;
    std::erase(line, '`');
    const std::size_t bar = line.find(" | ");
    rows[std::stoi(line.substr(2, bar - 2))] = line.substr(bar + 3, line.size() - bar - 5);
  }
  return rows;
}

// Each exit status is written once, in the table that --help and the man page are made from; the
// user guide says the same, its Russian version has a row for each, and every status ktr returns
// is in it.
TEST_F(KtrTest, ExitStatusesAreDocumentedAsTheirTableSays) {
  std::map<int, std::string> table;
  for (const auto& [status, meaning] : ExitStatusMeanings) table[status] = meaning;
  for (const int status : {KtrSuccess, KtrWrongSize, KtrInOutFailure, KtrUsageError, KtrDataError,
                           KtrInternalError, KtrOutputFailure})
    EXPECT_TRUE(table.contains(status)) << status;
  EXPECT_EQ(StatusTable(KTR_SOURCE_DIR "/docs/user-guide.md", "| Exit status | Meaning |"), table);
  std::vector<int> statuses, russian;
  for (const auto& row : table) statuses.push_back(row.first);
  for (const auto& row :
       StatusTable(KTR_SOURCE_DIR "/docs/user-guide.ru.md", "| Код завершения | Значение |"))
    russian.push_back(row.first);
  EXPECT_EQ(russian, statuses);

  const TRun help = Ktr({"--help"});
  for (const auto& [status, meaning] : table)
    EXPECT_NE(help.Out.find("  " + std::to_string(status) + " " + meaning + "\n"),
              std::string::npos)
        << status;
}

TEST_F(KtrTest, UsageErrorsWriteNothing) {
  const std::string input = Path("dump.bin");
  const std::string other = Path("other.bin");
  WriteRandomFile(input, kKind5.inputSize);
  WriteRandomFile(other, kKind5.inputSize);
  const std::string image = Path("image.bin");
  const std::string out = MakeFolder("out");

  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--no-such-option"},
      {"info"},
      {"info", "--force", input},
      {"unpack", input},
      {"unpack", "-o", image},
      {"unpack", input, "-o"},
      {"unpack", input, "-o", image, "-d", out},
      {"unpack", input, other, "-o", image},
      // An empty name is no folder and no file, not the current folder.
      {"unpack", input, "-d", ""},
      {"unpack", input, "--dir="},
      {"unpack", input, "-o", ""},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown = "ktr";
    for (const std::string& arg : args) shown += " " + arg;
    const TRun run = Ktr(args);
    EXPECT_EQ(run.Status, 64) << shown;
    EXPECT_EQ(run.Out, "") << shown;
    EXPECT_EQ(run.Err.rfind("ktr: ", 0), 0u) << shown << "\n" << run.Err;
  }
  EXPECT_FALSE(fs::exists(PathFromUtf8(image)));
  EXPECT_TRUE(NamesIn(out).empty());
}

TEST_F(KtrTest, InfoDescribesEachFile) {
  const std::string five = Path("five.bin");
  const std::string two = Path("two");
  WriteRandomFile(five, 786432);
  WriteRandomFile(two, 2029568);

  const TRun run = Ktr({"info", five, two});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, five +
                         "\n"
                         "  kind 5: Bosch M(G)7.9.8...\n"
                         "  input size: 786432 bytes (0xC0000)\n"
                         "  image length: 851968 bytes (0xD0000)\n"
                         "  region A: input 0x008000-0x0BFFFF -> output 0x018000-0x0CFFFF, "
                         "753664 bytes\n"
                         "  region B: input 0x000000-0x007FFF -> output 0x000000-0x007FFF, "
                         "32768 bytes\n"
                         "\n" +
                         two +
                         "\n"
                         "  kind 2: Siemens Sim2K 24x...\n"
                         "  input size: 2029568 bytes (0x1EF800)\n"
                         "  image length: 2097152 bytes (0x200000)\n"
                         "  region A: input 0x000000-0x013CFF -> output 0x00C000-0x01FCFF, "
                         "81152 bytes\n"
                         "  region B: input 0x013D00-0x04FDFF -> output 0x1C0100-0x1FC1FF, "
                         "246016 bytes\n"
                         "  region C: input 0x04FE00-0x1EF7FF -> output 0x020200-0x1BFBFF, "
                         "1702400 bytes\n");
}

TEST_F(KtrTest, InfoReportsWrongSizes) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{786431}, std::size_t{786433}}) {
    const std::string path = Path("odd.bin");
    WriteRandomFile(path, size);
    const TRun run = Ktr({"info", path});
    EXPECT_EQ(run.Status, 1) << size;
    EXPECT_EQ(run.Err, "") << size;
    EXPECT_EQ(run.Out,
              path + "\n  Прошивка имеет неверный размер\n  input size: " + std::to_string(size) +
                  " bytes\n  accepted sizes: 950272, 2029568, 458720, 1625088, 786432\n");
  }
}

TEST_F(KtrTest, InfoGoesOnPastAMissingFile) {
  const std::string missing = Path("missing.bin");
  const std::string good = Path("good.bin");
  const std::string odd = Path("odd.bin");
  WriteRandomFile(good, 458720);
  WriteRandomFile(odd, 17);

  const TRun run = Ktr({"info", missing, good, odd});
  // An I/O failure outranks a wrong size.
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "ktr: " + missing + ": File not found.\n");
  EXPECT_EQ(run.Out.rfind(good + "\n  kind 3: Siemens Simk41-43...\n", 0), 0u) << run.Out;
  EXPECT_NE(run.Out.find("\n\n" + odd + "\n  Прошивка имеет неверный размер\n"), std::string::npos)
      << run.Out;
}

// What is given as a dump but is no file is named for what it is, by info and unpack alike, and
// never opened where opening acts on it (a device): not "File access denied", which not even the
// administrator can mend.
TEST_F(KtrTest, AnInputThatIsNoFileIsNamedForWhatItIs) {
  MakeFolder("folder");
  std::vector<std::pair<std::string, std::string>> inputs = {
      {Path("folder"), "Is a folder, not a file."}};
#ifdef _WIN32
  for (const std::string& device : {std::string("NUL"), std::string("con"), Path("aux.bin"),
                                    std::string("\\\\.\\NUL"), "\\\\.\\" + Path("dump.bin")})
    inputs.emplace_back(device, "Is a device, not a file.");
#else
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  inputs.emplace_back(fifo, "Is a pipe (FIFO), not a file.");
  inputs.emplace_back("/dev/null", "Is a device, not a file.");
  inputs.emplace_back("/dev/zero", "Is a device, not a file.");
#endif
  for (const auto& [input, message] : inputs) {
    for (const auto& args : {std::vector<std::string>{"info", input},
                             std::vector<std::string>{"unpack", input, "-o", Path("out.bin")}}) {
      const TRun run = Ktr(args);
      EXPECT_EQ(run.Status, 2) << args[0] << " " << input;
      EXPECT_EQ(run.Out, "") << input;
      EXPECT_EQ(run.Err, "ktr: " + input + ": " + message + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(PathFromUtf8(Path("out.bin"))));
}

TEST_F(KtrTest, UnpackWritesTheImageAndSaysSo) {
  for (const TKindCase* kind : {&kKind5, &kKind3}) {
    const std::string input = Path("dump" + std::to_string(kind->kind) + ".bin");
    const std::string image = Path("image" + std::to_string(kind->kind) + ".bin");
    const Bytes bytes = WriteRandomFile(input, kind->inputSize);

    const TRun run = Ktr({"unpack", input, "-o", image});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, std::string(kind->done) + "\n");
    const Bytes written = ReadAll(image);
    ASSERT_EQ(written.size(), kind->imageLength) << "kind " << kind->kind;
    EXPECT_TRUE(written == ExpectedImage(*kind, bytes)) << "kind " << kind->kind;
    EXPECT_EQ(ReadAll(input), bytes) << "the input is only read";
  }
}

// Something that takes the output's name after ktr has looked, while the input is read, is kept
// just as one that was there from the start, and reported in the same words (a folder as a
// folder): the step that places the file refuses what stands there.
TEST_F(KtrTest, AnOutputThatAppearsBeforeTheImageIsPlacedIsKept) {
  const std::string input = Path("dump.bin");
  const Bytes bytes = WriteRandomFile(input, kKind5.inputSize);
  WriteAll(Path("image.bin"), ExpectedImage(kKind5, bytes));
  const std::string out = MakeFolder("out");
  const std::string one = Path("one.bin");
  const std::string batch = out + Slash + "dump_full.bin";
  const Bytes intruder = {'n', 'e', 'w'};
  const std::string exists = ": Output file exists; use --force to replace it.\n";
  const struct {
    std::vector<std::string> args;
    std::string output;
    bool folder;
    std::string err;
  } cases[] = {
      {{"unpack", input, "-o", one}, one, false, "ktr: " + one + exists},
      {{"unpack", "-d", out, input}, batch, false, "ktr: " + batch + exists},
      {{"pack", Path("image.bin"), input, "-o", one}, one, false, "ktr: " + one + exists},
      {{"unpack", input, "-o", one},
       one,
       true,
       "ktr: " + one + ": Is a folder; give the image a file name.\n"},
  };
  for (const auto& c : cases) {
    int placed = 0;
    platform::TTransferLimits seam;
    seam.BeforePlacing = [&] {
      ++placed;
      if (c.folder) {
        fs::create_directory(PathFromUtf8(c.output));
      } else {
        WriteAll(c.output, intruder);
      }
    };
    std::vector<const char*> argv{"ktr"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    std::ostringstream runOut, runErr;
    int status = 0;
    {
      const TScopedTransferLimits hook(seam);
      status = RunKtr(static_cast<int>(argv.size()), argv.data(), runOut, runErr);
    }

    EXPECT_EQ(placed, 1) << c.args[0] << " " << c.output;
    EXPECT_EQ(status, 2) << c.output;
    EXPECT_EQ(runOut.str(), "") << c.output;
    EXPECT_EQ(runErr.str(), c.err);
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(PathFromUtf8(c.output)) && fs::is_empty(PathFromUtf8(c.output)));
    } else {
      EXPECT_EQ(ReadAll(c.output), intruder) << c.output;
    }
    fs::remove_all(PathFromUtf8(c.output));
  }
  EXPECT_EQ(ReadAll(input), bytes);
  std::vector<std::string> names = NamesIn(Utf8FromPath(folder.Path()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dump.bin", "image.bin", "out"}))
      << "no temporary file is left behind";
  EXPECT_EQ(NamesIn(out), std::vector<std::string>{});
}

TEST_F(KtrTest, UnpackFailuresNameTheFileThatFailed) {
  const std::string good = Path("good.bin");
  WriteRandomFile(good, kKind3.inputSize);
  const std::string odd = Path("odd.bin");
  WriteRandomFile(odd, 1000);
  const std::string missing = Path("missing.bin");
  const std::string image = Path("image.bin");
  const std::string nowhere = Path("no-such-folder/image.bin");
  WriteRandomFile(Path("notes.txt"), 10);
  const std::string throughFile = Path("notes.txt/image.bin");

  const struct {
    std::string input, output;
    int status;
    std::string err;
  } cases[] = {
      {missing, image, 2, "ktr: " + missing + ": File not found.\n"},
      {odd, image, 1,
       "ktr: " + odd +
           ": Прошивка имеет неверный размер (1000 bytes; accepted sizes: 950272, 2029568, "
           "458720, 1625088, 786432)\n"},
      // Said for what it is, rather than as a missing file or a bad name.
      {good, nowhere, 2, "ktr: " + nowhere + ": The folder does not exist.\n"},
      // On Windows too, where the system says of both that the path is not found.
      {good, throughFile, 2,
       "ktr: " + throughFile + ": A part of the path is a file, not a folder.\n"},
  };
  for (const auto& c : cases) {
    const TRun run = Ktr({"unpack", c.input, "-o", c.output});
    EXPECT_EQ(run.Status, c.status) << c.input;
    EXPECT_EQ(run.Out, "") << c.input;
    EXPECT_EQ(run.Err, c.err);
    EXPECT_FALSE(fs::exists(PathFromUtf8(image))) << c.input;
  }
}

// ktr reads the dump while it writes the image: a dump that another program shortens or
// lengthens meanwhile is named as the file that failed, a batch goes on, and no image of it is put
// in place.
TEST_F(KtrTest, ADumpThatChangesSizeWhileItIsUnpackedIsNamed) {
  const std::string shrinking = Path("shrinking.bin"), growing = Path("growing.bin"),
                    steady = Path("steady.bin");
  WriteRandomFile(shrinking, kKind5.inputSize);
  WriteRandomFile(growing, kKind5.inputSize);
  const Bytes steadyBytes = WriteRandomFile(steady, kKind3.inputSize);
  const std::string out = MakeFolder("out");
  // The dump takes another size as soon as its first region is read or copied.
  const auto resizedAtFirstTransfer = [](const std::string& dump, std::uintmax_t size) {
    const auto resize = [dump, size, done = false](std::size_t wanted) mutable {
      if (!std::exchange(done, true)) fs::resize_file(PathFromUtf8(dump), size);
      return wanted;
    };
    return platform::TTransferLimits{resize, {}, {}, resize};
  };

  const TRun cut = [&] {
    // Cut short inside its second region.
    const TScopedTransferLimits hook(resizedAtFirstTransfer(shrinking, 0x9000));
    return Ktr({"unpack", "-d", out, shrinking, steady});
  }();
  const TRun grown = [&] {
    const TScopedTransferLimits hook(resizedAtFirstTransfer(growing, kKind5.inputSize + 1));
    return Ktr({"unpack", growing, "-o", out + Slash + "grown.bin"});
  }();

  EXPECT_EQ(cut.Status, 2);
  EXPECT_EQ(cut.Out, out + Slash + "steady_full.bin: " + kKind3Done + "\n");
  EXPECT_EQ(cut.Err, "ktr: " + shrinking + ": Read beyond end of file.\n");
  EXPECT_EQ(grown.Status, 2);
  EXPECT_EQ(grown.Out, "");
  EXPECT_EQ(grown.Err,
            "ktr: " + growing + ": I/O error 1006 (The file changed size while it was read)\n");
  EXPECT_EQ(NamesIn(out), std::vector<std::string>{"steady_full.bin"});
  EXPECT_EQ(ReadAll(out + Slash + "steady_full.bin"), ExpectedImage(kKind3, steadyBytes));
}

TEST_F(KtrTest, BatchNamesEachImageAfterItsInput) {
  const std::string out = MakeFolder("out");
  MakeFolder("sub");
  const Bytes dump = WriteRandomFile(Path("dump.bin"), kKind5.inputSize);
  const Bytes bare = WriteRandomFile(Path("sub/bare"), kKind3.inputSize);
  const Bytes dotted = WriteRandomFile(Path("two.dots.hex"), kKind5.inputSize);

  const TRun run =
      Ktr({"unpack", "-d", out, Path("dump.bin"), Path("sub/bare"), Path("two.dots.hex")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, out + Slash + "dump_full.bin: " + kKind5Done + "\n" + out + Slash +
                         "bare_full.bin: " + kKind3Done + "\n" + out + Slash +
                         "two.dots_full.bin: " + kKind5Done + "\n");
  EXPECT_TRUE(ReadAll(out + Slash + "dump_full.bin") == ExpectedImage(kKind5, dump));
  EXPECT_TRUE(ReadAll(out + Slash + "bare_full.bin") == ExpectedImage(kKind3, bare));
  EXPECT_TRUE(ReadAll(out + Slash + "two.dots_full.bin") == ExpectedImage(kKind5, dotted));
  EXPECT_EQ(NamesIn(out).size(), 3u);
}

TEST_F(KtrTest, BatchRefusesClashingNamesBeforeWritingAnything) {
  const std::string out = MakeFolder("out");
  MakeFolder("a");
  MakeFolder("b");
  for (const std::string name : {"a/dump.bin", "b/dump.hex", "b/dump", "one.bin"})
    WriteRandomFile(Path(name), kKind5.inputSize);
  WriteRandomFile(out + Slash + "one_full.bin", kKind5.inputSize);

  const std::vector<std::vector<std::string>> cases = {
      {Path("one.bin"), Path("a/dump.bin"), Path("b/dump.hex")},
      {Path("one.bin"), Path("a/dump.bin"), Path("b/dump")},
      {Path("a/dump.bin"), Path("one.bin"), Path("a/dump.bin")},
      // An image would replace an input of the same batch.
      {Path("one.bin"), out + Slash + "one_full.bin"},
  };
  for (const std::vector<std::string>& inputs : cases) {
    std::vector<std::string> args = {"unpack", "--force", "-d", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const TRun run = Ktr(args);
    EXPECT_EQ(run.Status, 64) << inputs[1];
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find(inputs.back()), std::string::npos) << run.Err;
    EXPECT_EQ(NamesIn(out), std::vector<std::string>{"one_full.bin"});
  }
}

TEST_F(KtrTest, BatchGoesOnAfterAFailedFile) {
  const std::string out = MakeFolder("out");
  const Bytes first = WriteRandomFile(Path("first.bin"), kKind5.inputSize);
  WriteRandomFile(Path("odd.bin"), 12);
  const Bytes last = WriteRandomFile(Path("last.bin"), kKind3.inputSize);

  const TRun wrongSize =
      Ktr({"unpack", "-d", out, Path("first.bin"), Path("odd.bin"), Path("last.bin")});
  EXPECT_EQ(wrongSize.Status, 1);
  EXPECT_EQ(wrongSize.Err, "ktr: " + Path("odd.bin") +
                               ": Прошивка имеет неверный размер (12 bytes; accepted sizes: "
                               "950272, 2029568, 458720, 1625088, 786432)\n");
  EXPECT_TRUE(ReadAll(out + Slash + "first_full.bin") == ExpectedImage(kKind5, first));
  EXPECT_TRUE(ReadAll(out + Slash + "last_full.bin") == ExpectedImage(kKind3, last));
  EXPECT_EQ(NamesIn(out).size(), 2u);

  // Now first_full.bin exists and is kept; a missing input is an I/O failure, which outranks the
  // wrong size.
  const Bytes kept = {1, 2, 3};
  WriteAll(out + Slash + "first_full.bin", kept);
  fs::remove(out + Slash + "last_full.bin");
  const TRun mixed = Ktr({"unpack", "-d", out, Path("first.bin"), Path("odd.bin"),
                          Path("missing.bin"), Path("last.bin")});
  EXPECT_EQ(mixed.Status, 2);
  EXPECT_EQ(mixed.Out, out + Slash + "last_full.bin: " + kKind3Done + "\n");
  EXPECT_EQ(mixed.Err, "ktr: " + out + Slash +
                           "first_full.bin: Output file exists; use --force to replace it.\n"
                           "ktr: " +
                           Path("odd.bin") +
                           ": Прошивка имеет неверный размер (12 bytes; accepted sizes: "
                           "950272, 2029568, 458720, 1625088, 786432)\n"
                           "ktr: " +
                           Path("missing.bin") + ": File not found.\n");
  EXPECT_EQ(ReadAll(out + Slash + "first_full.bin"), kept);
  EXPECT_TRUE(ReadAll(out + Slash + "last_full.bin") == ExpectedImage(kKind3, last));
}

// Any name of an input, however spelt or linked, is refused as an output before anything is
// written, with --force or without, and both paths are named.
TEST_F(KtrTest, AnImageIsNeverWrittenOverAnInput) {
  const std::string input = Path("dump.bin");
  const Bytes bytes = WriteRandomFile(input, kKind3.inputSize);
  const std::string other = Path("other.bin");
  WriteRandomFile(other, kKind5.inputSize);
  MakeFolder("sub");
  const std::string out = MakeFolder("out");
  fs::create_hard_link(PathFromUtf8(input), folder.Path() / "hard.bin");
  fs::create_hard_link(PathFromUtf8(input), folder.Path() / "out" / "dump_full.bin");
  std::vector<std::string> spellings = {input, Path("sub") + Slash + ".." + Slash + "dump.bin",
                                        Path(".") + Slash + "dump.bin", Path("hard.bin")};
#ifdef _WIN32
  spellings.push_back(Path("DUMP.BIN"));
  std::string slashes = input;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  spellings.push_back(slashes);
#else
  fs::create_symlink(PathFromUtf8(input), folder.Path() / "out" / "other_full.bin");
  spellings.push_back(out + Slash + "other_full.bin");
#endif

  std::vector<std::vector<std::string>> cases;
  for (const std::string& spelling : spellings) {
    cases.push_back({"unpack", input, "-o", spelling});
    cases.push_back({"unpack", "--force", input, "-o", spelling});
  }
  // A batch: an output is a hard link (or symbolic link) to an input of the same batch.
  cases.push_back({"unpack", "--force", "-d", out, input});
#ifndef _WIN32
  cases.push_back({"unpack", "--force", "-d", out, other, Path("hard.bin")});
#endif
  for (const std::vector<std::string>& args : cases) {
    const std::string shown = args.back();
    const TRun run = Ktr(args);
    EXPECT_EQ(run.Status, 64) << shown;
    EXPECT_EQ(run.Out, "") << shown;
    EXPECT_NE(run.Err.find(" is the input "), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("an image is never written over its input"), std::string::npos)
        << run.Err;
    EXPECT_EQ(ReadAll(input), bytes) << shown;
  }
  const TRun named = Ktr({"unpack", "--force", input, "-o", Path("hard.bin")});
  EXPECT_EQ(named.Err, "ktr: " + Path("hard.bin") + " is the input " + input +
                           " itself; an image is never written over its input\n"
                           "Run with --help for more information.\n");
  EXPECT_EQ(folder.Names(),
            (std::vector<std::string>{"dump.bin", "hard.bin", "other.bin", "out", "sub"}));
}

// Another program puts a link to the batch's first input where the second image goes, just before
// that image is made: the write refuses it as that input, whichever input of the run it is, and
// names it.
TEST_F(KtrTest, ABatchNeverWritesOverAnyOfItsInputsPutInTheWayMidRun) {
  const std::string out = MakeFolder("out");
  const std::string a = Path("a.bin"), b = Path("b.bin"), second = out + Slash + "b_full.bin";
  const Bytes aBytes = WriteRandomFile(a, kKind5.inputSize);
  WriteRandomFile(b, kKind3.inputSize);
  std::vector<std::function<void()>> links = {
      [&] { fs::create_hard_link(PathFromUtf8(a), PathFromUtf8(second)); }};
#ifndef _WIN32
  links.emplace_back([&] { fs::create_symlink(PathFromUtf8(a), PathFromUtf8(second)); });
#endif
  for (const auto& link : links) {
    int opened = 0;
    platform::TTransferLimits seam;
    seam.BeforeOpening = [&] {
      if (++opened == 2) link();
    };
    std::vector<const char*> argv{"ktr",       "unpack",  "--force", "-d",
                                  out.c_str(), a.c_str(), b.c_str()};
    std::ostringstream runOut, runErr;
    int status = 0;
    {
      const TScopedTransferLimits hook(seam);
      status = RunKtr(static_cast<int>(argv.size()), argv.data(), runOut, runErr);
    }
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(status, 64) << runErr.str();
    EXPECT_EQ(runOut.str(), out + Slash + "a_full.bin: " + kKind5.done + "\n");
    EXPECT_EQ(runErr.str(), "ktr: " + second + ": Is the input " + a +
                                " itself; an image is never written over its input.\n");
    EXPECT_EQ(ReadAll(a), aBytes);
    fs::remove(PathFromUtf8(second));
    fs::remove(PathFromUtf8(out + Slash + "a_full.bin"));
  }
}

// Two outputs that are one file (a link between their names) would leave one image where two are
// reported written.
TEST_F(KtrTest, BatchRefusesTwoOutputsThatAreOneFile) {
  const std::string out = MakeFolder("out");
  WriteRandomFile(Path("a.bin"), kKind5.inputSize);
  WriteRandomFile(Path("b.bin"), kKind3.inputSize);
  const Bytes earlier = WriteRandomFile(out + Slash + "a_full.bin", 10);
  fs::create_hard_link(PathFromUtf8(out + Slash + "a_full.bin"),
                       PathFromUtf8(out + Slash + "b_full.bin"));

  const TRun run = Ktr({"unpack", "--force", "-d", out, Path("a.bin"), Path("b.bin")});
  EXPECT_EQ(run.Status, 64);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "ktr: " + Path("a.bin") + " and " + Path("b.bin") +
                         " would both be unpacked to one file: " + out + Slash + "a_full.bin and " +
                         out + Slash +
                         "b_full.bin are one file\n"
                         "Run with --help for more information.\n");
  EXPECT_EQ(ReadAll(out + Slash + "a_full.bin"), earlier);
}

// Windows takes names without case: two inputs whose images differ in case only would go into
// one file. Where the folder tells case apart, both are written.
TEST_F(KtrTest, OutputNamesThatDifferInCaseOnly) {
  const std::string out = MakeFolder("out");
  MakeFolder("d1");
  MakeFolder("d2");
  const Bytes lower = WriteRandomFile(Path("d1/a.bin"), kKind5.inputSize);
  const Bytes upper = WriteRandomFile(Path("d2/A.BIN"), kKind3.inputSize);
  const Bytes cyrillic = WriteRandomFile(Path("d1/дамп.bin"), kKind5.inputSize);
  WriteRandomFile(Path("d2/ДАМП.bin"), kKind3.inputSize);

  const TRun run = Ktr({"unpack", "--force", "-d", out, Path("d1/a.bin"), Path("d2/A.BIN")});
  const TRun cyrillicRun =
      Ktr({"unpack", "--force", "-d", out, Path("d1/дамп.bin"), Path("d2/ДАМП.bin")});
#ifdef _WIN32
  EXPECT_EQ(run.Status, 64);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "ktr: " + Path("d1/a.bin") + " and " + Path("d2/A.BIN") +
                         " would both be unpacked to one file: " + out + Slash + "a_full.bin and " +
                         out + Slash + "A_full.bin are one name in " + out +
                         "\nRun with --help for more information.\n");
  EXPECT_EQ(cyrillicRun.Status, 64);
  EXPECT_NE(cyrillicRun.Err.find("are one name in"), std::string::npos) << cyrillicRun.Err;
  EXPECT_TRUE(NamesIn(out).empty());
#else
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(ReadAll(out + Slash + "a_full.bin") == ExpectedImage(kKind5, lower));
  EXPECT_TRUE(ReadAll(out + Slash + "A_full.bin") == ExpectedImage(kKind3, upper));
  EXPECT_EQ(cyrillicRun.Status, 0) << cyrillicRun.Err;
  EXPECT_TRUE(ReadAll(out + Slash + "дамп_full.bin") == ExpectedImage(kKind5, cyrillic));
#endif
}

// A name beginning with '-' is read as an option: the answer says how to pass such a file.
TEST_F(KtrTest, ANameBeginningWithADashIsExplained) {
  const TRun run = Ktr({"info", "-x.bin"});
  EXPECT_EQ(run.Status, 64);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err,
            "ktr: FILE is required\n"
            "ktr: -x.bin is taken for an option; for a file of that name write ./-x.bin, or put "
            "it after --\n"
            "Run with --help for more information.\n");

  const std::string dashed = Path("-x.bin");
  WriteRandomFile(dashed, kKind5.inputSize);
  const TRun after = Ktr({"info", "--", dashed});
  EXPECT_EQ(after.Status, 0) << after.Err;

  // A name that starts like a known flag is no option either (-f.bin is -f and "-.", "-b" ...);
  // options run together, and a value in the same word, are no name.
  const std::string image = Path("image.bin");
  for (const char* name : {"-f.bin", "-fx"}) {
    const TRun flagLike = Ktr({"unpack", name, "-o", image});
    EXPECT_EQ(flagLike.Status, 64) << name;
    EXPECT_NE(flagLike.Err.find(std::string("ktr: ") + name +
                                " is taken for an option; for a file of that name write ./" + name +
                                ", or put it after --\n"),
              std::string::npos)
        << flagLike.Err;
  }
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-fo" + image, dashed}, {"-fo", image, "--", dashed}}) {
    std::vector<std::string> args{"unpack"};
    args.insert(args.end(), options.begin(), options.end());
    const TRun run = Ktr(args);
    EXPECT_EQ(run.Err.find("is taken for an option"), std::string::npos) << run.Err;
  }
}

// A stream buffer that takes nothing, as a full disk or a closed descriptor behind stdout.
class TRefusingBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Results that never arrive are a failure: 74 and a word on stderr, whatever the command.
TEST_F(KtrTest, ResultsThatCannotBeWrittenAreAFailure) {
  const std::string input = Path("dump.bin");
  WriteRandomFile(input, kKind5.inputSize);
  const std::string image = Path("image.bin");
  const std::vector<std::vector<std::string>> cases = {{"--version"},
                                                       {"--help"},
                                                       {"unpack", "--help"},
                                                       {"info", input},
                                                       {"unpack", input, "-o", image}};
  for (const std::vector<std::string>& args : cases) {
    std::vector<const char*> argv{"ktr"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    TRefusingBuffer refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    EXPECT_EQ(RunKtr(static_cast<int>(argv.size()), argv.data(), out, err), 74) << args[0];
    EXPECT_EQ(err.str(), "ktr: The results could not be written to standard output.\n") << args[0];
  }
  // The work itself was done: only its report was lost.
  EXPECT_TRUE(fs::exists(PathFromUtf8(image)));
}

}  // namespace
