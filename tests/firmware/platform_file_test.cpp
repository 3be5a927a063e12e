#include "firmware/platform_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "firmware/holder.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input = folder / "dump.bin";
    WriteAll(input, RandomBytes(786'432, 42));
  }

  int LoadError(const std::string& path) {
    try {
      holder.LoadFirmware(path, report);
    } catch (const EInOutError& e) {
      return e.ErrorCode();
    }
    return -1;
  }

  int UnpackError(const std::string& path) {
    if (holder.LoadedKind() == 0 && holder.LoadFirmware(input, report) != 5) return -2;
    try {
      holder.UnpackFirmware(path, report);
    } catch (const EInOutError& e) {
      return e.ErrorCode();
    }
    return -1;
  }

  TScratchFolder folder;
  std::string input;
  TFirmwareHolder holder;
  TCollectedLines report;
};

TEST_F(FileLayerTest, OpeningTheInputMapsSystemErrorsOntoTheProgramsCodes) {
  fs::create_directory(folder / "folder");
  fs::create_symlink("loop", folder / "loop");
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {folder / "missing.bin", 2},
      {"", 2},
      {folder / "no-such-folder" / "dump.bin", 2},
      {input + "/dump.bin", 3},  // through a regular file
      {folder / std::string(300, 'n'), 3},
      {folder / "loop", 3},
      {folder / "folder", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.path), c.code) << c.path;
  EXPECT_EQ(holder.LoadedKind(), 0);
}

TEST_F(FileLayerTest, CreatingTheImageMapsSystemErrorsAndWritesNothing) {
  fs::create_directory(folder / "folder");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0666), 0);
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {folder / "no-such-folder" / "out.bin", 2},
      {input + "/out.bin", 3},
      {folder / std::string(300, 'n'), 3},
      {folder / "folder", 5},
      {folder / "fifo", 5},  // renaming over it would remove it rather than write into it
  };
  for (const auto& c : cases) EXPECT_EQ(UnpackError(c.path), c.code) << c.path;
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "fifo", "folder"}));
  EXPECT_EQ(holder.LoadedKind(), 5);
}

TEST_F(FileLayerTest, ReadOnlyTargetIsRefusedAndLeftAlone) {
  const Bytes earlier = RandomBytes(4096, 1);
  WriteAll(folder / "protected.bin", earlier);
  fs::permissions(folder / "protected.bin", fs::perms::owner_read | fs::perms::group_read);

  EXPECT_EQ(UnpackError(folder / "protected.bin"), 5);
  EXPECT_EQ(ReadAll(folder / "protected.bin"), earlier);
  EXPECT_EQ(fs::status(folder / "protected.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "protected.bin"}));
}

TEST_F(FileLayerTest, SymbolicLinkTargetIsFollowedAndSurvives) {
  fs::create_directory(folder / "real");
  WriteAll(folder / "real" / "image.bin", RandomBytes(10, 2));
  fs::create_symlink("real/image.bin", folder / "link.bin");
  fs::create_symlink("real/new.bin", folder / "dangling.bin");

  for (const char* link : {"link.bin", "dangling.bin"}) {
    ASSERT_EQ(UnpackError(folder / link), -1) << link;
    EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
  }
  EXPECT_EQ(fs::file_size(folder / "real" / "image.bin"), 851'968u);
  EXPECT_EQ(fs::file_size(folder / "real" / "new.bin"), 851'968u);
  EXPECT_EQ(ReadAll(folder / "link.bin"), ReadAll(folder / "dangling.bin"));
}

TEST_F(FileLayerTest, NewFileFollowsTheUmaskAndAReplacedFileKeepsItsMode) {
  const mode_t saved = umask(027);
  const int newResult = UnpackError(folder / "new.bin");
  umask(saved);
  ASSERT_EQ(newResult, -1);
  struct stat st {};
  ASSERT_EQ(stat((folder / "new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  WriteAll(folder / "kept.bin", Bytes(3, 0));
  ASSERT_EQ(chmod((folder / "kept.bin").c_str(), 0604), 0);
  ASSERT_EQ(UnpackError(folder / "kept.bin"), -1);
  ASSERT_EQ(stat((folder / "kept.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_size, 851'968);
}

TEST(PathExists, SeesFilesFoldersAndDanglingLinks) {
  TScratchFolder folder;
  WriteAll(folder / "file", Bytes(1, 0));
  fs::create_symlink("nowhere", folder / "dangling");
  EXPECT_TRUE(platform::PathExists(folder / "file"));
  EXPECT_TRUE(platform::PathExists(folder.Path()));
  EXPECT_TRUE(platform::PathExists(folder / "dangling"));
  EXPECT_FALSE(platform::PathExists(folder / "missing"));
}

}  // namespace
