#include "cli/ktr_app.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Batch images are named with the system's own separator.
#ifdef _WIN32
const std::string Slash = "\\";
#else
const std::string Slash = "/";
#endif

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t size) {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes WriteRandomFile(const fs::path& path, std::size_t size) {
  Bytes bytes = RandomBytes(size);
  WriteAll(path, bytes);
  return bytes;
}

// Where a range of the compact file lands in the image, written out by hand for each kind tested.
struct TPlacement {
  std::uint32_t InputOffset;
  std::uint32_t Length;
  std::uint32_t OutputOffset;
};

struct TExpectedKind {
  int Kind;
  std::uint32_t InputSize;
  std::uint32_t ImageLength;
  std::uint8_t Fill;
  std::vector<TPlacement> Placements;
  std::string DoneMessage;
};

// The done messages of kinds 3 and 5 end in a Latin "a" (0x61) before the full stop.
const TExpectedKind Kind5 = {5,
                             786432,
                             851968,
                             0x00,
                             {{0x008000, 0xB8000, 0x018000}, {0x000000, 0x8000, 0x000000}},
                             "Прошивка Bosch M(G)7.9.8 распакован\x61."};
const TExpectedKind Kind3 = {3,
                             458720,
                             524288,
                             0xFF,
                             {{0x05FFF0, 0xFFEF, 0x010000}, {0x000000, 0x5FF20, 0x020010}},
                             "Прошивка Siemens Simk41-43 распакован\x61."};

Bytes ExpectedImage(const TExpectedKind& kind, const Bytes& input) {
  Bytes image(kind.ImageLength, kind.Fill);
  for (const TPlacement& p : kind.Placements)
    std::copy_n(input.begin() + p.InputOffset, p.Length, image.begin() + p.OutputOffset);
  return image;
}

struct TRun {
  int Status;
  std::string Out;
  std::string Err;
};

TRun Ktr(std::initializer_list<std::string> args) {
  std::vector<const char*> argv{"ktr"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  const int status = RunKtr(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

class KtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("ktr-cli-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string MakeFolder(const std::string& name) const {
    fs::create_directories(folder_ / name);
    return Path(name);
  }
  std::vector<std::string> NamesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

TEST_F(KtrTest, VersionAndHelp) {
  const TRun version = Ktr({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "Talvor-KTR V 0.4\n");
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

TEST_F(KtrTest, UsageErrorsWriteNothing) {
  const std::string input = Path("dump.bin");
  const std::string other = Path("other.bin");
  WriteRandomFile(input, Kind5.InputSize);
  WriteRandomFile(other, Kind5.InputSize);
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
  };
  for (const std::vector<std::string>& args : cases) {
    std::vector<const char*> argv{"ktr"};
    std::string shown = "ktr";
    for (const std::string& arg : args) {
      argv.push_back(arg.c_str());
      shown += " " + arg;
    }
    std::ostringstream outText, errText;
    EXPECT_EQ(RunKtr(static_cast<int>(argv.size()), argv.data(), outText, errText), 64) << shown;
    EXPECT_EQ(outText.str(), "") << shown;
    EXPECT_EQ(errText.str().rfind("ktr: ", 0), 0u) << shown << "\n" << errText.str();
  }
  EXPECT_FALSE(fs::exists(image));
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

TEST_F(KtrTest, UnpackWritesTheImageAndSaysSo) {
  for (const TExpectedKind* kind : {&Kind5, &Kind3}) {
    const std::string input = Path("dump" + std::to_string(kind->Kind) + ".bin");
    const std::string image = Path("image" + std::to_string(kind->Kind) + ".bin");
    const Bytes bytes = WriteRandomFile(input, kind->InputSize);

    const TRun run = Ktr({"unpack", input, "-o", image});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, kind->DoneMessage + "\n");
    const Bytes written = ReadAll(image);
    ASSERT_EQ(written.size(), kind->ImageLength) << "kind " << kind->Kind;
    EXPECT_TRUE(written == ExpectedImage(*kind, bytes)) << "kind " << kind->Kind;
    EXPECT_EQ(ReadAll(input), bytes) << "the input is only read";
  }
}

TEST_F(KtrTest, UnpackReplacesAnExistingFileOnlyWithForce) {
  const std::string input = Path("dump.bin");
  const std::string image = Path("image.bin");
  const Bytes bytes = WriteRandomFile(input, Kind5.InputSize);
  const Bytes precious = {'k', 'e', 'e', 'p'};
  WriteAll(image, precious);

  const TRun refused = Ktr({"unpack", input, "-o", image});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "ktr: " + image + ": Output file exists; use --force to replace it.\n");
  EXPECT_EQ(ReadAll(image), precious);
  EXPECT_EQ(NamesIn(folder_.string()).size(), 2u) << "no temporary file is left behind";

  const TRun forced = Ktr({"unpack", "--force", input, "-o", image});
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(forced.Out, Kind5.DoneMessage + "\n");
  EXPECT_TRUE(ReadAll(image) == ExpectedImage(Kind5, bytes));
}

TEST_F(KtrTest, UnpackFailuresNameTheFileThatFailed) {
  const std::string good = Path("good.bin");
  WriteRandomFile(good, Kind3.InputSize);
  const std::string odd = Path("odd.bin");
  WriteRandomFile(odd, 1000);
  const std::string missing = Path("missing.bin");
  const std::string image = Path("image.bin");
  const std::string nowhere = Path("no-such-folder/image.bin");

  const TRun noInput = Ktr({"unpack", missing, "-o", image});
  EXPECT_EQ(noInput.Status, 2);
  EXPECT_EQ(noInput.Out, "");
  EXPECT_EQ(noInput.Err, "ktr: " + missing + ": File not found.\n");

  const TRun wrongSize = Ktr({"unpack", odd, "-o", image});
  EXPECT_EQ(wrongSize.Status, 1);
  EXPECT_EQ(wrongSize.Out, "");
  EXPECT_EQ(wrongSize.Err, "ktr: " + odd +
                               ": Прошивка имеет неверный размер (1000 bytes; accepted sizes: "
                               "950272, 2029568, 458720, 1625088, 786432)\n");
  EXPECT_FALSE(fs::exists(image));

  const TRun noFolder = Ktr({"unpack", good, "-o", nowhere});
  EXPECT_EQ(noFolder.Status, 2);
  EXPECT_EQ(noFolder.Out, "");
#ifdef _WIN32
  // Windows tells a missing folder (3) from a missing file (2).
  EXPECT_EQ(noFolder.Err, "ktr: " + nowhere + ": Invalid filename.\n");
#else
  EXPECT_EQ(noFolder.Err, "ktr: " + nowhere + ": File not found.\n");
#endif
}

TEST_F(KtrTest, BatchNamesEachImageAfterItsInput) {
  const std::string out = MakeFolder("out");
  MakeFolder("sub");
  const Bytes dump = WriteRandomFile(Path("dump.bin"), Kind5.InputSize);
  const Bytes bare = WriteRandomFile(Path("sub/bare"), Kind3.InputSize);
  const Bytes dotted = WriteRandomFile(Path("two.dots.hex"), Kind5.InputSize);

  const TRun run =
      Ktr({"unpack", "-d", out, Path("dump.bin"), Path("sub/bare"), Path("two.dots.hex")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, out + Slash + "dump_full.bin: " + Kind5.DoneMessage + "\n" + out + Slash +
                         "bare_full.bin: " + Kind3.DoneMessage + "\n" + out + Slash +
                         "two.dots_full.bin: " + Kind5.DoneMessage + "\n");
  EXPECT_TRUE(ReadAll(out + Slash + "dump_full.bin") == ExpectedImage(Kind5, dump));
  EXPECT_TRUE(ReadAll(out + Slash + "bare_full.bin") == ExpectedImage(Kind3, bare));
  EXPECT_TRUE(ReadAll(out + Slash + "two.dots_full.bin") == ExpectedImage(Kind5, dotted));
  EXPECT_EQ(NamesIn(out).size(), 3u);
}

TEST_F(KtrTest, BatchRefusesClashingNamesBeforeWritingAnything) {
  const std::string out = MakeFolder("out");
  MakeFolder("a");
  MakeFolder("b");
  for (const std::string name : {"a/dump.bin", "b/dump.hex", "b/dump", "one.bin"})
    WriteRandomFile(Path(name), Kind5.InputSize);
  WriteRandomFile(out + Slash + "one_full.bin", Kind5.InputSize);

  const std::vector<std::vector<std::string>> cases = {
      {Path("one.bin"), Path("a/dump.bin"), Path("b/dump.hex")},
      {Path("one.bin"), Path("a/dump.bin"), Path("b/dump")},
      {Path("a/dump.bin"), Path("one.bin"), Path("a/dump.bin")},
      // An image would replace an input of the same batch.
      {Path("one.bin"), out + Slash + "one_full.bin"},
  };
  for (const std::vector<std::string>& inputs : cases) {
    std::vector<const char*> argv{"ktr", "unpack", "--force", "-d", out.c_str()};
    for (const std::string& input : inputs) argv.push_back(input.c_str());
    std::ostringstream outText, errText;
    EXPECT_EQ(RunKtr(static_cast<int>(argv.size()), argv.data(), outText, errText), 64)
        << inputs[1];
    EXPECT_EQ(outText.str(), "");
    EXPECT_NE(errText.str().find(inputs.back()), std::string::npos) << errText.str();
    EXPECT_EQ(NamesIn(out), std::vector<std::string>{"one_full.bin"});
  }
}

TEST_F(KtrTest, BatchGoesOnAfterAFailedFile) {
  const std::string out = MakeFolder("out");
  const Bytes first = WriteRandomFile(Path("first.bin"), Kind5.InputSize);
  WriteRandomFile(Path("odd.bin"), 12);
  const Bytes last = WriteRandomFile(Path("last.bin"), Kind3.InputSize);

  const TRun wrongSize =
      Ktr({"unpack", "-d", out, Path("first.bin"), Path("odd.bin"), Path("last.bin")});
  EXPECT_EQ(wrongSize.Status, 1);
  EXPECT_EQ(wrongSize.Err, "ktr: " + Path("odd.bin") +
                               ": Прошивка имеет неверный размер (12 bytes; accepted sizes: "
                               "950272, 2029568, 458720, 1625088, 786432)\n");
  EXPECT_TRUE(ReadAll(out + Slash + "first_full.bin") == ExpectedImage(Kind5, first));
  EXPECT_TRUE(ReadAll(out + Slash + "last_full.bin") == ExpectedImage(Kind3, last));
  EXPECT_EQ(NamesIn(out).size(), 2u);

  // Now first_full.bin exists and is kept; a missing input is an I/O failure, which outranks the
  // wrong size.
  const Bytes kept = {1, 2, 3};
  WriteAll(out + Slash + "first_full.bin", kept);
  fs::remove(out + Slash + "last_full.bin");
  const TRun mixed = Ktr({"unpack", "-d", out, Path("first.bin"), Path("odd.bin"),
                          Path("missing.bin"), Path("last.bin")});
  EXPECT_EQ(mixed.Status, 2);
  EXPECT_EQ(mixed.Out, out + Slash + "last_full.bin: " + Kind3.DoneMessage + "\n");
  EXPECT_EQ(mixed.Err, "ktr: " + out + Slash +
                           "first_full.bin: Output file exists; use --force to replace it.\n"
                           "ktr: " +
                           Path("odd.bin") +
                           ": Прошивка имеет неверный размер (12 bytes; accepted sizes: "
                           "950272, 2029568, 458720, 1625088, 786432)\n"
                           "ktr: " +
                           Path("missing.bin") + ": File not found.\n");
  EXPECT_EQ(ReadAll(out + Slash + "first_full.bin"), kept);
  EXPECT_TRUE(ReadAll(out + Slash + "last_full.bin") == ExpectedImage(Kind3, last));
}

}  // namespace
