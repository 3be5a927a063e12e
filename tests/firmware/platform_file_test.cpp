#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <type_traits>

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

// Windows gives its own codes, which the program shows as they are; Linux's are mapped onto them.
TEST_F(FileLayerTest, OpeningTheInputMapsSystemErrorsOntoTheProgramsCodes) {
  fs::create_directory(folder / "folder");
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {folder / "missing.bin", 2},
      {folder / "folder", 5},
#ifdef _WIN32
      {"", 3},
      {folder / "no-such-folder" / "dump.bin", 3},
      {input + "\\dump.bin", 3},       // through a regular file
      {folder / "bad|name.bin", 123},  // not a name Windows allows: "I/O error 123" (a wildcard
                                       // gives 2: a pattern that matched nothing)
#else
      {"", 2},
      {folder / "no-such-folder" / "dump.bin", 2},
      {input + "/dump.bin", 3},  // through a regular file
      {folder / std::string(300, 'n'), 3},
      {folder / "loop", 3},
#endif
  };
#ifndef _WIN32
  fs::create_symlink("loop", folder / "loop");
#endif
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.path), c.code) << c.path;
  EXPECT_EQ(holder.LoadedKind(), 0);
}

TEST_F(FileLayerTest, CreatingTheImageMapsSystemErrorsAndWritesNothing) {
  fs::create_directory(folder / "folder");
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {folder / "folder", 5},
#ifdef _WIN32
      {folder / "no-such-folder" / "out.bin", 3},
      {input + "\\out.bin", 3},
      {folder / "bad?name.bin", 123},  // not a name Windows allows: "I/O error 123"
  };
  const std::vector<std::string> left = {"dump.bin", "folder"};
#else
      // A missing folder is told from a missing file, as on Windows.
      {folder / "no-such-folder" / "out.bin", 3},
      {input + "/out.bin", 3},
      {folder / std::string(300, 'n'), 3},
      {folder / "fifo", 5},  // renaming over it would remove it rather than write into it
  };
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0666), 0);
  const std::vector<std::string> left = {"dump.bin", "fifo", "folder"};
#endif
  for (const auto& c : cases) EXPECT_EQ(UnpackError(c.path), c.code) << c.path;
  EXPECT_EQ(folder.Names(), left);
  EXPECT_EQ(holder.LoadedKind(), 5);
}

TEST_F(FileLayerTest, ReadOnlyTargetIsRefusedAndLeftAlone) {
  const Bytes earlier = RandomBytes(4096, 1);
  WriteAll(folder / "protected.bin", earlier);
  fs::permissions(folder / "protected.bin", fs::perms::owner_read | fs::perms::group_read);

  EXPECT_EQ(UnpackError(folder / "protected.bin"), 5);
  EXPECT_EQ(ReadAll(folder / "protected.bin"), earlier);
#ifdef _WIN32
  // Windows has only the read-only attribute, which the permissions are made of.
  EXPECT_EQ(fs::status(folder / "protected.bin").permissions() & fs::perms::owner_write,
            fs::perms::none);
#else
  EXPECT_EQ(fs::status(folder / "protected.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
#endif
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "protected.bin"}));
}

#ifndef _WIN32
// Windows: symbolic links need a privilege there, and the Windows file layer does not follow them.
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

// Windows: no umask and no modes; the attributes are tested below.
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
#endif

#ifndef _WIN32
// The codes that have messages of their own keep the meanings they have always had here, and the
// codes that the user guide quotes mean what it says; both written out from Windows' own list.
TEST(InOutCodeOf, NamedAndQuotedCodesKeepTheirMeanings) {
  const struct {
    int error;
    int code;
  } rows[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5}, {EPERM, 5},   {EROFS, 5},        {EISDIR, 5},  {ENOSPC, 101}, {EDQUOT, 101},
      {EIO, 1117}, {EFBIG, 223}, {EBUSY, 32},       {EEXIST, 80},
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::InOutCodeOf(row.error), row.code) << std::strerror(row.error);
}

// No errno number reaches the user as a code of its own: the old way showed EINTR (4) as "Too
// many open files" and EIO (5) as "File access denied". Only ENOENT's number is Windows' own for
// the same meaning; an errno without a counterpart becomes ERROR_GEN_FAILURE, which has no message
// that could be taken for another failure.
TEST(InOutCodeOf, NoErrnoNumberPassesThrough) {
  constexpr int UnknownCode = 31;
  for (int error = 1; error < 200; ++error) {
    if (error == ENOENT) continue;
    EXPECT_NE(platform::InOutCodeOf(error), error) << std::strerror(error);
  }
  EXPECT_EQ(platform::InOutCodeOf(ENOTRECOVERABLE), UnknownCode);
  EXPECT_FALSE(EInOutError::HasNamedMessage(UnknownCode));
}

// A failure carries the system's own words, for ktr to show beside a code without a message.
TEST_F(FileLayerTest, AFailureCarriesTheSystemsText) {
  fs::create_directory(folder / "folder");
  WriteAll(folder / "folder" / "inside", Bytes(1, 0));
  try {
    holder.LoadFirmware(input + "/dump.bin", report);
    FAIL() << "loaded through a regular file";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_EQ(e.SystemText(), "Not a directory");
  }
}

// While the image is written nothing at all stands in the folder: the file has no name yet.
TEST_F(FileLayerTest, ImageHasNoNameUntilItIsComplete) {
  std::vector<std::vector<std::string>> seen;
  int result = 0;
  {
    const TScopedTransferLimits hook({{}, [&](std::size_t wanted) {
                                        seen.push_back(folder.Names());
                                        return wanted;
                                      }});
    result = UnpackError(folder / "image.bin");
  }
  ASSERT_EQ(result, -1);
  ASSERT_FALSE(seen.empty());
  for (const auto& names : seen) EXPECT_EQ(names, std::vector<std::string>{"dump.bin"});
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "image.bin"}));
}

// The replaced file's extended attributes come along, and the new file has no others.
TEST_F(FileLayerTest, ReplacedFileKeepsItsExtendedAttributes) {
  WriteAll(folder / "image.bin", Bytes(3, 0));
  const std::string image = folder / "image.bin";
  if (setxattr(image.c_str(), "user.workshop", "car 17", 6, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
  ASSERT_EQ(setxattr(image.c_str(), "user.empty", "", 0, 0), 0);

  ASSERT_EQ(UnpackError(image), -1);
  EXPECT_EQ(fs::file_size(image), 851'968u);
  char names[256] = {};
  const ssize_t length = listxattr(image.c_str(), names, sizeof names);
  ASSERT_GT(length, 0);
  std::set<std::string> present;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1)
    present.insert(names + at);
  EXPECT_EQ(present, (std::set<std::string>{"user.empty", "user.workshop"}));
  char value[16] = {};
  EXPECT_EQ(getxattr(image.c_str(), "user.workshop", value, sizeof value), 6);
  EXPECT_STREQ(value, "car 17");

  ASSERT_EQ(UnpackError(folder / "new.bin"), -1);
  EXPECT_EQ(listxattr((folder / "new.bin").c_str(), names, sizeof names), 0);
}
#endif

TEST(PathExists, SeesFilesFoldersAndDanglingLinks) {
  TScratchFolder folder;
  WriteAll(folder / "file", Bytes(1, 0));
  EXPECT_TRUE(platform::PathExists(folder / "file"));
  EXPECT_TRUE(platform::PathExists(folder.Path().string()));
  EXPECT_FALSE(platform::PathExists(folder / "missing"));
#ifndef _WIN32  // symbolic links need a privilege on Windows
  fs::create_symlink("nowhere", folder / "dangling");
  EXPECT_TRUE(platform::PathExists(folder / "dangling"));
#endif
}

// UTF-8 names reach the system intact (on Windows through UTF-16), and the report shows them as
// given.
TEST_F(FileLayerTest, CyrillicNamesWork) {
  const auto utf8 = [](const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
  };
  const fs::path dump = folder.Path() / u8"прошивка ЭБУ.bin";
  const fs::path image = folder.Path() / u8"образ.bin";
  fs::copy_file(input, dump);

  ASSERT_EQ(holder.LoadFirmware(utf8(dump), report), 5);
  EXPECT_EQ(report.lines.front(), utf8(dump));
  EXPECT_FALSE(platform::PathExists(utf8(image)));
  ASSERT_EQ(holder.UnpackFirmware(utf8(image), report), 5);
  EXPECT_TRUE(platform::PathExists(utf8(image)));
  EXPECT_EQ(fs::file_size(image), 851'968u);
}

#ifdef _WIN32
TEST_F(FileLayerTest, ReplacedFileKeepsItsAttributes) {
  const std::wstring hidden = (folder / "hidden.bin").wstring();
  WriteAll(hidden, Bytes(3, 0));
  ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(UnpackError(folder / "hidden.bin"), -1);
  EXPECT_EQ(fs::file_size(hidden), 851'968u);
  EXPECT_EQ(GetFileAttributesW(hidden.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_HIDDEN});

  ASSERT_EQ(UnpackError(folder / "new.bin"), -1);
  EXPECT_EQ(GetFileAttributesW((folder / "new.bin").wstring().c_str()) &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            DWORD{0});
}

struct THandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using TOwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, THandleCloser>;

// Opens a file without sharing it, as another program may; null when that fails. The handle is
// closed also when a failed assertion ends the test, so that the file can be cleaned up.
TOwnedHandle OpenUnshared(const fs::path& path) {
  const HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return TOwnedHandle(handle);
}

// A file another program holds without sharing gives the system's own code, which passes through.
TEST_F(FileLayerTest, FileHeldByAnotherProgramIsLeftAlone) {
  const Bytes earlier = RandomBytes(4096, 3);
  WriteAll(folder / "busy.bin", earlier);
  TOwnedHandle busy = OpenUnshared(folder / "busy.bin");
  ASSERT_NE(busy, nullptr);
  TOwnedHandle busyInput = OpenUnshared(input);
  ASSERT_NE(busyInput, nullptr);
  EXPECT_EQ(LoadError(input), ERROR_SHARING_VIOLATION);
  busyInput.reset();

  EXPECT_EQ(UnpackError(folder / "busy.bin"), ERROR_SHARING_VIOLATION);
  busy.reset();
  EXPECT_EQ(EInOutError(ERROR_SHARING_VIOLATION).what(), std::string("I/O error 32"));
  EXPECT_EQ(ReadAll(folder / "busy.bin"), earlier);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"busy.bin", "dump.bin"}));
}
#endif

// Buffers one after another, growing and shrinking across the size from which a large block is
// kept for the next buffer: each is as long as asked and wholly writable (ASan sees any overrun),
// and one still alive is never handed out again.
TEST(ByteBuffer, EachBufferIsItsOwnAndAsLongAsAsked) {
  const std::size_t sizes[] = {300'000, 2'600'000, 700'000, 4'300'000, 262'144, 2'097'152};
  for (const std::size_t size : sizes) {
    platform::TByteBuffer first(size);
    ASSERT_EQ(first.Bytes().size(), size);
    std::fill(first.Bytes().begin(), first.Bytes().end(), std::uint8_t{0xA5});
    platform::TByteBuffer second(size);
    ASSERT_EQ(second.Bytes().size(), size);
    std::fill(second.Bytes().begin(), second.Bytes().end(), std::uint8_t{0x5A});
    EXPECT_EQ(std::count(first.Bytes().begin(), first.Bytes().end(), 0xA5),
              static_cast<std::ptrdiff_t>(size));
  }
}

}  // namespace
