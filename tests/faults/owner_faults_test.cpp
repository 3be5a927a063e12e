// Another user's file replaced: only the administrator may give a file away, so the new file is
// the replacing user's; it keeps the group where that user is a member, and where it cannot, the
// new group gets no more than others had. Never wider, through ktr unpack, ktr pack and the core's
// holder (the window's write) alike; ktr says who owns the new file.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/ktr_app.h"
#include "cli/ktr_run.h"
#include "fault_conditions.h"
#include "firmware/holder.h"
#include "kind_table.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

// Numbers that no account of the test machine has, so that they are shown as numbers.
constexpr uid_t Alice = 40001, Bob = 40002;
constexpr gid_t Secret = 40101, Crew = 40102;

enum class TWriter { Unpack, Pack, Holder };

struct TOwnerRow {
  const char* name;
  TWriter writer;
  bool bobInSecret;  // whether Bob may keep the group
  mode_t before;     // the replaced file's permissions
  gid_t groupAfter;  // the new file's group
  mode_t after;      // and its permissions
  const char* note;  // what ktr says beside the success
};

void PrintTo(const TOwnerRow& row, std::ostream* os) { *os << row.name; }

class OwnerFaults : public ::testing::TestWithParam<TOwnerRow> {};

TEST_P(OwnerFaults, ReplacingAnotherUsersFileNeverWidensWhoMayUseIt) {
  const TOwnerRow& row = GetParam();
  try {
    RequireRoot();
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  TScratchFolder scratch;
  fs::permissions(scratch.Path(), fs::perms::all);
  const Bytes dump = RandomBytes(kKind5.inputSize, 61);
  const std::string dumpPath = scratch / "d5.bin", imagePath = scratch / "d5_full.bin";
  WriteAll(dumpPath, dump);
  WriteAll(imagePath, ExpectedImage(kKind5, dump));
  const std::string report = scratch / "report.bin";
  WriteAll(report, Bytes(100, 7));
  ASSERT_EQ(::chown(report.c_str(), Alice, Secret), 0);
  ASSERT_EQ(::chmod(report.c_str(), row.before), 0);

  const TRun run = TRun::Decode(InChild([&] {
    const std::vector<gid_t> groups =
        row.bobInSecret ? std::vector<gid_t>{Secret} : std::vector<gid_t>{};
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(Crew, Crew, Crew) != 0 ||
        ::setresuid(Bob, Bob, Bob) != 0)
      throw std::runtime_error("cannot become Bob");
    if (row.writer == TWriter::Unpack)
      return Ktr({"unpack", dumpPath, "-o", report, "--force"}).Encode();
    if (row.writer == TWriter::Pack)
      return Ktr({"pack", imagePath, dumpPath, "-o", report, "--force"}).Encode();
    TFirmwareHolder holder;
    TCollectedLines lines;
    if (holder.LoadFirmware(dumpPath, lines) != 5) return TRun{1, "", "not loaded"}.Encode();
    return TRun{holder.UnpackFirmware(report, lines) == 5 ? 0 : 1, "", ""}.Encode();
  }));

  EXPECT_EQ(run.Status, 0) << run.Err;
  if (row.writer != TWriter::Holder) {
    EXPECT_EQ(run.Err, "ktr: " + report + ": " + row.note + "\n");
  }
  struct stat st {};
  ASSERT_EQ(::stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, Bob);
  EXPECT_EQ(st.st_gid, row.groupAfter);
  EXPECT_EQ(st.st_mode & 07777, row.after);
  EXPECT_EQ(ReadAll(report), row.writer == TWriter::Pack ? dump : ExpectedImage(kKind5, dump));
}

const std::string Kept =
    "Replaced; the new file belongs to 40002:40101 (the file it replaced to "
    "40001:40101).";
const std::string Narrowed =
    "Replaced; the new file belongs to 40002:40102 (the file it replaced to 40001:40101), and its "
    "group gets no more than others had, since the group could not be kept.";

INSTANTIATE_TEST_SUITE_P(
    Rows, OwnerFaults,
    ::testing::Values(
        // Bob is in the file's group: he keeps it, and the permissions with it.
        TOwnerRow{"GroupKeptByUnpack", TWriter::Unpack, true, 0660, Secret, 0660, Kept.c_str()},
        TOwnerRow{"GroupKeptByPack", TWriter::Pack, true, 0660, Secret, 0660, Kept.c_str()},
        TOwnerRow{"GroupKeptByTheWindow", TWriter::Holder, true, 0660, Secret, 0660, ""},
        // Bob may write the file as one of the others only: his group, which was among the others,
        // gets what they had, write only; never the group's read.
        TOwnerRow{"GroupLostByUnpack", TWriter::Unpack, false, 0662, Crew, 0622, Narrowed.c_str()},
        TOwnerRow{"GroupLostByPack", TWriter::Pack, false, 0662, Crew, 0622, Narrowed.c_str()},
        TOwnerRow{"GroupLostByTheWindow", TWriter::Holder, false, 0662, Crew, 0622, ""},
        // A set-group-id bit never goes with a group that is not the file's own.
        TOwnerRow{"SetGroupIdGoesWithTheGroup", TWriter::Unpack, false, 02666, Crew, 0666,
                  "Replaced; the new file belongs to 40002:40102 (the file it replaced to "
                  "40001:40101), and its group gets no more than others had, since the group could "
                  "not be kept."}),
    [](const auto& info) { return std::string(info.param.name); });

// A file system may take a mode and keep one of its own (a share's server, a FUSE mount): through a
// mount that makes every new file readable by all and ignores chmod, a file of its owner's alone
// would be replaced by one that everyone may read. The old file is kept, and ktr says why; the
// window's write is refused alike.
TEST(PermissionFaults, AFileSystemThatWouldKeepAWiderModeKeepsTheOldFile) {
  TScratchFolder scratch;
  std::unique_ptr<TFuseMount> view;
  try {
    view = MountView(scratch.Path(), {"--create-with-perms=a+r", "--chmod-ignore"});
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }
  const Bytes dump = RandomBytes(kKind5.inputSize, 62), earlier(100, 7);
  const std::string dumpPath = scratch / "d5.bin";
  WriteAll(dumpPath, dump);
  const fs::path real = scratch / "real" / "report.bin";
  const std::string report = scratch / "view" / "report.bin";
  WriteAll(real, earlier);
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);

  const TRun run = Ktr({"unpack", dumpPath, "-o", report, "--force"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "ktr: " + report +
                         ": Was kept, since this file system would give the new image wider "
                         "permissions than it has.\n");
  TFirmwareHolder holder;
  TCollectedLines lines;
  ASSERT_EQ(holder.LoadFirmware(dumpPath, lines), 5);
  try {
    holder.UnpackFirmware(report, lines);
    ADD_FAILURE() << "the window's write went through";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(),
                 "Was kept, since this file system would give the new image wider permissions "
                 "than it has");
  }

  EXPECT_EQ(ReadAll(real), earlier);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch / "real"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"report.bin"}) << "no temporary file left";
}

}  // namespace
