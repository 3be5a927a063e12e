#include "firmware/holder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>

#include "kind_table.h"
#include "platform/file.h"
#include "same_bytes.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

class HolderKindTest : public ::testing::TestWithParam<TKindCase> {
 protected:
  TScratchFolder folder;
  TFirmwareHolder holder;
  TCollectedLines report;
};

TEST_P(HolderKindTest, LoadsAndUnpacksToTheFullImage) {
  const TKindCase& c = GetParam();
  const Bytes input = RandomBytes(c.inputSize, static_cast<std::uint32_t>(c.kind));
  const std::string in = folder / "dump.bin", out = folder / "full.bin";
  WriteAll(in, input);

  ASSERT_EQ(holder.LoadFirmware(in, report), c.kind);
  EXPECT_EQ(holder.LoadedKind(), c.kind);
  EXPECT_EQ(report.lines, (std::vector<std::string>{in, c.label}));

  EXPECT_EQ(holder.UnpackFirmware(out, report), c.kind);
  EXPECT_TRUE(SameBytes(ExpectedImage(c, input), ReadAll(out)));
  EXPECT_EQ(holder.LoadedKind(), 0);
  EXPECT_TRUE(report.lines.empty());
  EXPECT_EQ(LayoutOfKind(c.kind).DoneMessage, c.done);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "full.bin"}));
}

// The stretches of zero fill that are left unwritten, as holes, where the file system keeps holes:
// every zero fill of 32 KiB or more, except the last page of one that ends the image.
std::vector<TSpan> HolesOf(TFirmwareKind kind) {
  switch (kind) {
    case 1:
      return {{0x008000, 0x01FFFF}, {0x100000, 0x176FFF}};
    case 2:
      return {{0x000000, 0x00BFFF}};
    case 5:
      return {{0x008000, 0x017FFF}};
    default:
      return {};
  }
}

// Whether the scratch folder's file system keeps holes, asked of a replacement that is never put
// in place.
bool FolderKeepsHoles(const TScratchFolder& folder) {
  const platform::TReplacementFile probe(folder / "probe.bin");
  return probe.GapsReadAsZeros();
}

// A system that takes each write only in part, by an amount that never meets a region's or the
// fill's edges, still gets the whole image, every byte in its place.
TEST_P(HolderKindTest, WritesTheWholeImageWhenEveryWriteIsCutShort) {
  const TKindCase& c = GetParam();
  const Bytes input = RandomBytes(c.inputSize, 200u + static_cast<std::uint32_t>(c.kind));
  const std::string in = folder / "dump.bin", out = folder / "full.bin";
  WriteAll(in, input);
  std::size_t holes = 0;
  if (FolderKeepsHoles(folder))
    for (const TSpan& hole : HolesOf(c.kind)) holes += hole.last - hole.first + 1;
  std::vector<std::size_t> asked;
  TFirmwareKind written = 0;
  {
    const TScopedTransferLimits hook({{}, [&](std::size_t wanted) {
                                        asked.push_back(wanted);
                                        return std::min<std::size_t>(wanted, 40'961);
                                      }});
    ASSERT_EQ(holder.LoadFirmware(in, report), c.kind);
    written = holder.UnpackFirmware(out, report);
  }

  EXPECT_EQ(written, c.kind);
  EXPECT_TRUE(SameBytes(ExpectedImage(c, input), ReadAll(out)));
  // Each byte is stored once, and none of a hole: the stores add up to the rest.
  std::size_t stored = 0;
  for (const std::size_t wanted : asked) stored += std::min<std::size_t>(wanted, 40'961);
  EXPECT_EQ(stored, c.imageLength - holes);
#ifndef _WIN32
  // And without holes in one run from the start: every write asks for exactly what the one before
  // left over.
  if (holes == 0) {
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), c.imageLength);
    for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i], asked[i - 1] - 40'961);
  } else {
    // A hole takes no room on the disk.
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, c.imageLength - holes + 4096);
  }
#endif
}

// Straight from the dump to the image, as the command line makes it: the same bytes whether the
// system copies each region in one go, in pieces that never meet an edge, or not at all.
TEST_P(HolderKindTest, UnpacksFileToFileHoweverTheSystemCopies) {
  const TKindCase& c = GetParam();
  const Bytes input = RandomBytes(c.inputSize, 300u + static_cast<std::uint32_t>(c.kind));
  const std::string in = folder / "dump.bin";
  WriteAll(in, input);
  const struct {
    const char* name;
    std::function<std::size_t(std::size_t)> copy;
  } ways[] = {
      {"whole", {}},
      {"cut-short", [](std::size_t wanted) { return std::min<std::size_t>(wanted, 40'961); }},
      {"not-at-all", [](std::size_t) { return std::size_t{0}; }},
  };
  for (const auto& way : ways) {
    const std::string out = folder / (std::string(way.name) + ".bin");
    {
      const TScopedTransferLimits hook({{}, {}, {}, way.copy});
      EXPECT_EQ(UnpackFileToFile(in, out), c.kind) << way.name;
    }
    EXPECT_TRUE(SameBytes(ExpectedImage(c, input), ReadAll(out))) << way.name;
  }
  EXPECT_EQ(ReadAll(in), input);
  EXPECT_EQ(folder.Names(),
            (std::vector<std::string>{"cut-short.bin", "dump.bin", "not-at-all.bin", "whole.bin"}));
#ifndef _WIN32
  // Where the file system keeps holes, the long zero fill takes no room here either.
  std::size_t holes = 0;
  if (FolderKeepsHoles(folder))
    for (const TSpan& hole : HolesOf(c.kind)) holes += hole.last - hole.first + 1;
  struct stat st {};
  ASSERT_EQ(::stat((folder / "whole.bin").c_str(), &st), 0);
  EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512, c.imageLength - holes + 4096);
#endif
}

// A system that delivers each read only in part still fills every region from the right place:
// the part that was not delivered is asked for again, from where the last read ended.
TEST_P(HolderKindTest, ReadsTheWholeDumpWhenEveryReadIsCutShort) {
  const TKindCase& c = GetParam();
  const Bytes input = RandomBytes(c.inputSize, 210u + static_cast<std::uint32_t>(c.kind));
  const std::string in = folder / "dump.bin", out = folder / "full.bin";
  WriteAll(in, input);
  std::size_t reads = 0;
  TFirmwareKind loaded = 0;
  {
    const TScopedTransferLimits hook({[&](std::size_t wanted) {
                                        ++reads;
                                        return std::min<std::size_t>(wanted, 40'961);
                                      },
                                      {}});
    loaded = holder.LoadFirmware(in, report);
  }

  ASSERT_EQ(loaded, c.kind);
  // Every region is larger than one cut-short read: each took several.
  EXPECT_GT(reads, c.ranges.size());
  ASSERT_EQ(holder.UnpackFirmware(out, report), c.kind);
  EXPECT_TRUE(SameBytes(ExpectedImage(c, input), ReadAll(out)));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, HolderKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

#ifndef _WIN32
// The kind a load of path gives in a child process that is not root (the user nobody, when this
// process is root), or what went wrong there.
std::string LoadedWithoutRoot(const std::string& path) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    std::string said;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      said = "cannot become nobody: " + std::string(std::strerror(errno));
    } else {
      try {
        TFirmwareHolder holder;
        TCollectedLines report;
        said = std::to_string(holder.LoadFirmware(path, report));
      } catch (const EInOutError& e) {
        said = "EInOutError " + std::to_string(e.ErrorCode()) + ": " + e.what();
      }
    }
    (void)!::write(pipe[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}
#endif

class HolderTest : public ::testing::Test {
 protected:
  // A kind 5 file (smallest whole-file kind) and a kind 3 file, with their expected images.
  std::string MakeKind5(const char* name, std::uint32_t seed) {
    kind5Input = RandomBytes(786'432, seed);
    WriteAll(folder / name, kind5Input);
    return folder / name;
  }
  Bytes Kind5Image() const { return ExpectedImage(kKinds[4], kind5Input); }

  TScratchFolder folder;
  TFirmwareHolder holder;
  TCollectedLines report;
  Bytes kind5Input;
};

TEST_F(HolderTest, WrongSizeAfterALoadKeepsTheEarlierFirmwareAndEmptiesTheReport) {
  const std::string good = MakeKind5("good.bin", 1);
  ASSERT_EQ(holder.LoadFirmware(good, report), 5);
  for (const std::size_t size : {0, 786'431, 786'433}) {
    WriteAll(folder / "odd.bin", RandomBytes(size, 2));
    report.lines = {"left over"};
    EXPECT_EQ(holder.LoadFirmware(folder / "odd.bin", report), 0) << size;
    EXPECT_EQ(holder.LastFileSize(), size);
    EXPECT_TRUE(report.lines.empty());
    EXPECT_EQ(holder.LoadedKind(), 5);
  }
  ASSERT_EQ(holder.UnpackFirmware(folder / "out.bin", report), 5);
  EXPECT_TRUE(SameBytes(Kind5Image(), ReadAll(folder / "out.bin")));
}

TEST_F(HolderTest, WrongSizeWithNothingLoadedLeavesTheHolderEmpty) {
  WriteAll(folder / "odd.bin", RandomBytes(1000, 3));
  EXPECT_EQ(holder.LoadFirmware(folder / "odd.bin", report), 0);
  EXPECT_EQ(holder.LoadedKind(), 0);
}

TEST_F(HolderTest, KindIsTakenFromTheSizeWhateverTheContent) {
  WriteAll(folder / "zeros.bin", Bytes(786'432, 0));
  EXPECT_EQ(holder.LoadFirmware(folder / "zeros.bin", report), 5);
}

TEST_F(HolderTest, LoadingTheSameFileTwiceGivesTheSameResult) {
  const std::string path = MakeKind5("dump.bin", 4);
  ASSERT_EQ(holder.LoadFirmware(path, report), 5);
  const auto first = report.lines;
  ASSERT_EQ(holder.LoadFirmware(path, report), 5);
  EXPECT_EQ(report.lines, first);
  ASSERT_EQ(holder.UnpackFirmware(folder / "out.bin", report), 5);
  EXPECT_TRUE(SameBytes(Kind5Image(), ReadAll(folder / "out.bin")));
}

TEST_F(HolderTest, BytesKind4NeverReadsDoNotMatter) {
  Bytes input = RandomBytes(1'625'088, 5);
  WriteAll(folder / "clean.bin", input);
  // Unread: 0x3B34F..0x3C5FF and everything from 0x148DCF on.
  std::fill(input.begin() + 0x3B34F, input.begin() + 0x3C600, 0xAA);
  std::fill(input.begin() + 0x148DCF, input.end(), 0x55);
  WriteAll(folder / "damaged.bin", input);

  for (const char* name : {"clean", "damaged"}) {
    ASSERT_EQ(holder.LoadFirmware(folder / (std::string(name) + ".bin"), report), 4);
    ASSERT_EQ(holder.UnpackFirmware(folder / (std::string(name) + ".out"), report), 4);
  }
  EXPECT_EQ(ReadAll(folder / "clean.out"), ReadAll(folder / "damaged.out"));
}

TEST_F(HolderTest, FailedLoadChangesNothing) {
  ASSERT_EQ(holder.LoadFirmware(MakeKind5("good.bin", 6), report), 5);
  const auto lines = report.lines;
  try {
    holder.LoadFirmware(folder / "missing.bin", report);
    FAIL() << "no failure";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_STREQ(e.what(), "File not found");
  }
  EXPECT_EQ(report.lines, lines);
  EXPECT_EQ(holder.LoadedKind(), 5);
}

TEST_F(HolderTest, ReadCutShortKeepsTheEarlierContentsWhole) {
  ASSERT_EQ(holder.LoadFirmware(MakeKind5("good.bin", 7), report), 5);
  const Bytes earlierImage = Kind5Image();
  WriteAll(folder / "other.bin", RandomBytes(950'272, 8));

  // The second region read of the kind 1 file comes back empty, as at an unexpected end of file.
  int reads = 0;
  {
    const TScopedTransferLimits hook(
        {[&](std::size_t wanted) { return ++reads == 2 ? 0 : wanted; }, {}});
    try {
      holder.LoadFirmware(folder / "other.bin", report);
      FAIL() << "no failure";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), 100);
      EXPECT_STREQ(e.what(), "Read beyond end of file");
    }
  }

  EXPECT_TRUE(report.lines.empty());
  EXPECT_EQ(holder.LoadedKind(), 5);
  ASSERT_EQ(holder.UnpackFirmware(folder / "out.bin", report), 5);
  EXPECT_TRUE(SameBytes(earlierImage, ReadAll(folder / "out.bin")));
}

TEST_F(HolderTest, FailedWriteKeepsTheFirmwareTheReportAndTheEarlierFile) {
  const std::string in = MakeKind5("dump.bin", 9);
  const Bytes earlier = RandomBytes(1234, 10);
  WriteAll(folder / "out.bin", earlier);
  ASSERT_EQ(holder.LoadFirmware(in, report), 5);
  const auto lines = report.lines;

  // Part of the image goes through; then the device stores nothing more, as a full one does.
  int writes = 0;
  {
    const TScopedTransferLimits hook(
        {{}, [&](std::size_t wanted) { return ++writes == 2 ? 0 : wanted / 2; }});
    try {
      holder.UnpackFirmware(folder / "out.bin", report);
      FAIL() << "no failure";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), 101);
      EXPECT_STREQ(e.what(), "Disk full");
    }
  }

  EXPECT_EQ(ReadAll(folder / "out.bin"), earlier);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "out.bin"}));
  EXPECT_EQ(holder.LoadedKind(), 5);
  EXPECT_EQ(report.lines, lines);

  ASSERT_EQ(holder.UnpackFirmware(folder / "out.bin", report), 5);
  EXPECT_TRUE(SameBytes(Kind5Image(), ReadAll(folder / "out.bin")));
}

TEST_F(HolderTest, UnpackWithNothingLoadedIsAProgrammingError) {
  EXPECT_THROW(holder.UnpackFirmware(folder / "out.bin", report), std::logic_error);
  EXPECT_TRUE(folder.Names().empty());
}

// A dump the user may only read loads: it is opened for reading alone. Windows refuses a write to
// a read-only file to every user; root may write any file, so there the load runs as the user
// nobody, for whom the permissions hold.
TEST_F(HolderTest, ReadOnlyInputLoads) {
  const std::string path = MakeKind5("archived.bin", 11);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifdef _WIN32
  EXPECT_EQ(holder.LoadFirmware(path, report), 5);
#else
  fs::permissions(folder.Path(), fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  EXPECT_EQ(LoadedWithoutRoot(path), "5");
#endif
}

TEST_F(HolderTest, KeepsAnExistingTargetWhenAskedNotToReplaceIt) {
  const Bytes earlier = RandomBytes(99, 12);
  WriteAll(folder / "out.bin", earlier);
  ASSERT_EQ(holder.LoadFirmware(MakeKind5("dump.bin", 13), report), 5);
  EXPECT_THROW(holder.UnpackFirmware(folder / "out.bin", report, false), EInOutError);
  EXPECT_EQ(ReadAll(folder / "out.bin"), earlier);
  EXPECT_EQ(holder.LoadedKind(), 5);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "out.bin"}));
}

// The dump is the workshop's only copy of what was read out of the car, and for kinds 3 and 4 the
// image does not even hold every byte of it: no name of that file is ever written over.
TEST_F(HolderTest, NeverWritesTheImageOverTheFileItWasReadFrom) {
  const Bytes dump = RandomBytes(458'720, 14);
  WriteAll(folder / "only-copy.bin", dump);
  fs::create_directory(folder / "sub");
  fs::create_hard_link(folder / "only-copy.bin", folder / "second-name.bin");
  std::vector<std::string> spellings = {
      folder / "only-copy.bin",
      folder / "sub" / ".." / "only-copy.bin",
      folder / "." / "only-copy.bin",
      folder / "second-name.bin",
  };
#ifdef _WIN32
  // Windows takes names without case and either slash.
  spellings.push_back(folder / "ONLY-COPY.BIN");
  std::string slashes = folder / "only-copy.bin";
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  spellings.push_back(slashes);
#else
  fs::create_symlink("../only-copy.bin", folder / "sub" / "link.bin");
  spellings.push_back(folder / "sub" / "link.bin");
#endif

  ASSERT_EQ(holder.LoadFirmware(folder / "only-copy.bin", report), 3);
  const auto lines = report.lines;
  for (const std::string& spelling : spellings) {
    for (const bool replaceExisting : {true, false}) {
      try {
        holder.UnpackFirmware(spelling, report, replaceExisting);
        ADD_FAILURE() << spelling << " was written";
      } catch (const ESourceAsTarget& e) {
        EXPECT_STREQ(e.what(), "Нельзя записать образ поверх исходного файла прошивки");
      }
    }
  }
  EXPECT_EQ(ReadAll(folder / "only-copy.bin"), dump);
  EXPECT_EQ(holder.LoadedKind(), 3);
  EXPECT_EQ(report.lines, lines);
  ASSERT_EQ(holder.UnpackFirmware(folder / "image.bin", report), 3);
  EXPECT_TRUE(SameBytes(ExpectedImage(kKinds[2], dump), ReadAll(folder / "image.bin")));
  EXPECT_EQ(folder.Names(),
            (std::vector<std::string>{"image.bin", "only-copy.bin", "second-name.bin", "sub"}));
}

// The file to keep is the one the held firmware came from: a load of the wrong size holds on to
// the earlier file and its protection; a load that succeeds moves both on.
TEST_F(HolderTest, TheProtectedFileFollowsTheHeldFirmware) {
  const std::string first = MakeKind5("first.bin", 15);
  const Bytes firstBytes = kind5Input;
  const std::string second = MakeKind5("second.bin", 16);
  WriteAll(folder / "odd.bin", RandomBytes(99, 17));

  ASSERT_EQ(holder.LoadFirmware(first, report), 5);
  ASSERT_EQ(holder.LoadFirmware(folder / "odd.bin", report), 0);
  EXPECT_THROW(holder.UnpackFirmware(first, report), ESourceAsTarget);
  EXPECT_EQ(ReadAll(first), firstBytes);

  ASSERT_EQ(holder.LoadFirmware(second, report), 5);
  EXPECT_THROW(holder.UnpackFirmware(second, report), ESourceAsTarget);
  // The first file is no longer what the firmware comes from: the user may replace it.
  ASSERT_EQ(holder.UnpackFirmware(first, report), 5);
  EXPECT_TRUE(SameBytes(Kind5Image(), ReadAll(first)));
}

// The dump is read while the image is written, so another program that changes it meanwhile is
// seen to: a dump cut short under a copy, grown, or failing while its rest is read gives a
// failure of the dump, and a full disk one of the image. Whatever stood at the target stays.
TEST_F(HolderTest, FileToFileFailuresSayWhoseTheyAreAndLeaveTheTargetAlone) {
  const std::string in = MakeKind5("dump.bin", 19);
  const std::string out = folder / "out.bin";
  const Bytes earlier = RandomBytes(321, 20);
  WriteAll(out, earlier);
  // The dump takes another size as soon as the first region is read or copied (Windows reads).
  const auto resizeDumpAtFirstTransfer = [&](std::uintmax_t size) {
    const auto resize = [&, size, done = false](std::size_t wanted) mutable {
      if (!std::exchange(done, true)) fs::resize_file(in, size);
      return wanted;
    };
    return platform::TTransferLimits{resize, {}, {}, resize};
  };
  const struct {
    const char* name;
    platform::TTransferLimits limits;
    bool ofTheDump;
    int code;
  } rows[] = {
      // Inside region B, which starts at 0x8000 and is copied after region A.
      {"dump cut short", resizeDumpAtFirstTransfer(0x9000), true, 100},
      {"dump grown", resizeDumpAtFirstTransfer(786'432 + 1), true, 1006},
      {"dump unreadable once copying stopped",
       {[](std::size_t) { return std::size_t{0}; },
        {},
        {},
        [](std::size_t) { return std::size_t{0}; }},
       true,
       100},
      {"disk full", {{}, [](std::size_t) { return std::size_t{0}; }}, false, 101},
#ifndef _WIN32
      {"device fails", {{}, {}, [] { return EIO; }}, false, 1117},
#endif
  };
  for (const auto& row : rows) {
    WriteAll(in, kind5Input);
    {
      const TScopedTransferLimits hook(row.limits);
      try {
        UnpackFileToFile(in, out);
        ADD_FAILURE() << row.name << ": no failure";
      } catch (const EDumpFailure& e) {
        EXPECT_TRUE(row.ofTheDump) << row.name;
        EXPECT_EQ(e.ErrorCode(), row.code) << row.name;
      } catch (const EInOutError& e) {
        EXPECT_FALSE(row.ofTheDump) << row.name;
        EXPECT_EQ(e.ErrorCode(), row.code) << row.name;
      }
    }
    EXPECT_EQ(ReadAll(out), earlier) << row.name;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "out.bin"})) << row.name;
  }
  // Sound again, the same call replaces the earlier file.
  ASSERT_EQ(UnpackFileToFile(in, out), 5);
  EXPECT_TRUE(SameBytes(Kind5Image(), ReadAll(out)));
}

TEST_F(HolderTest, FileToFileRefusesWhatUnpackRefuses) {
  const std::string in = MakeKind5("dump.bin", 21);
  fs::create_hard_link(in, folder / "second-name.bin");
  fs::create_directory(folder / "sub");
  WriteAll(folder / "odd.bin", RandomBytes(1000, 22));

  for (const std::string& spelling :
       {std::string(folder / "second-name.bin"), std::string(folder / "sub" / ".." / "dump.bin")})
    EXPECT_THROW(UnpackFileToFile(in, spelling), ESourceAsTarget) << spelling;
  try {
    UnpackFileToFile(in, folder / "sub");
    ADD_FAILURE() << "a folder was written";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), 5);
  }
  try {
    UnpackFileToFile(folder / "missing.bin", folder / "out.bin");
    ADD_FAILURE() << "no failure";
  } catch (const EDumpFailure& e) {
    EXPECT_EQ(e.ErrorCode(), 2);
  }
  EXPECT_EQ(UnpackFileToFile(folder / "odd.bin", folder / "out.bin"), 0);
  WriteAll(folder / "kept.bin", {1, 2, 3});
  EXPECT_THROW(UnpackFileToFile(in, folder / "kept.bin", false), EInOutError);
  EXPECT_EQ(ReadAll(folder / "kept.bin"), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadAll(in), kind5Input);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "kept.bin", "odd.bin",
                                                      "second-name.bin", "sub"}));
}

// A folder at the target is refused before anything is opened or written, whatever the caller
// allows to be replaced.
TEST_F(HolderTest, AFolderAtTheTargetIsRefused) {
  fs::create_directory(folder / "out");
  ASSERT_EQ(holder.LoadFirmware(MakeKind5("dump.bin", 18), report), 5);
  for (const std::string& target :
       {std::string(folder / "out"), std::string(folder / "out") + "/."}) {
    try {
      holder.UnpackFirmware(target, report);
      ADD_FAILURE() << target << " was written";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), 5) << target;
    }
  }
  EXPECT_EQ(holder.LoadedKind(), 5);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "out"}));
  EXPECT_TRUE(fs::is_empty(folder / "out"));
}

}  // namespace
