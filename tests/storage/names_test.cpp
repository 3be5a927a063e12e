// Names that a file system takes as one although ktr's own folding keeps them apart, in the guest:
// on exFAT, whose table of upper case letters makes the final sigma (ς) and the medial one (σ)
// one letter, two names that differ only there are one file; through FUSE each name gets an
// inode number of its own, so the file's identity does not tell. A batch whose two images get such
// names writes the first and refuses the second, rather than overwrite the first and report both
// written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_conditions.h"
#include "kind_table.h"
#include "ktr_under_test.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

void Must(const std::vector<std::string>& argv) {
  const TProgramRun run = RunProgram(argv);
  ASSERT_TRUE(run.Exited(0)) << argv.front() << ": " << run.err;
}

TEST(NamesTheFileSystemFolds, ASecondImageIntoTheFirstIsRefused) {
  if (std::getenv("KTR_IN_GUEST") == nullptr)
    GTEST_SKIP() << "runs in the guest only (tests/guest/guest.sh)";
  const fs::path disk = "/tmp/ktr-names.img", mounted = "/mnt/ktr-names";
  Must({"truncate", "-s", "64M", disk.string()});
  Must({"mkfs.exfat", disk.string()});
  fs::create_directories(mounted);
  const std::string loop = RunProgram({"losetup", "--find", "--show", disk.string()}).out;
  Must({"mount.exfat-fuse", loop.substr(0, loop.find('\n')), mounted.string()});
  fs::create_directories(mounted / "out");

  const std::string finalSigma = "\xCF\x82", medialSigma = "\xCF\x83";  // ς and σ
  fs::create_directories("/tmp/in1");
  fs::create_directories("/tmp/in2");
  const Bytes first = RandomBytes(kKind5.inputSize, 51), second = RandomBytes(kKind5.inputSize, 52);
  WriteAll("/tmp/in1/" + finalSigma + ".bin", first);
  WriteAll("/tmp/in2/" + medialSigma + ".bin", second);
  const std::string out = (mounted / "out").string();
  const TProgramRun run =
      RunProgram({KtrUnderTest(), "unpack", "--force", "-d", out, "/tmp/in1/" + finalSigma + ".bin",
                  "/tmp/in2/" + medialSigma + ".bin"});
  EXPECT_TRUE(run.Exited(2)) << run.err;
  EXPECT_EQ(run.out, out + "/" + finalSigma + "_full.bin: " + kKind5.done + "\n");
  EXPECT_EQ(run.err, "ktr: " + out + "/" + medialSigma +
                         "_full.bin: Is a file this run has already written an image to; not "
                         "replaced.\n");
  EXPECT_EQ(ReadAll(mounted / "out" / (finalSigma + "_full.bin")), ExpectedImage(kKind5, first));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mounted / "out"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{finalSigma + "_full.bin"}) << "one file, no probe left";
  Must({"umount", mounted.string()});
}

}  // namespace
