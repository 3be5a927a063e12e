// Each row brings about a real failure (or a hostile but valid condition) and drives the core, or
// the ktr program's logic, through it in a child process. The parent then checks the whole
// aftermath: the code and its message, the input file, whatever stood at the target, temporary
// files, the firmware still held, the report lines, and that a retry elsewhere succeeds.

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ktr_app.h"
#include "cli/ktr_run.h"
#include "fault_conditions.h"
#include "firmware/holder.h"
#include "kind_table.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace faults;

namespace {

// The messages shown for each code, written out here rather than taken from the code.
std::string MessageOf(int code) {
  switch (code) {
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    // A code without a message of its own is followed by the system's words for the errno behind
    // it.
    case 32:
      return "I/O error 32 (Device or resource busy)";
    case 80:
      return "I/O error 80 (File exists)";
    case 223:
      return "I/O error 223 (File too large)";
    case 1117:
      return "I/O error 1117 (Input/output error)";
    default:
      return "unexpected code " + std::to_string(code);
  }
}

// What ktr prints after the path: the message as a sentence, a full stop added after a letter.
std::string KtrTextOf(const std::string& message) {
  return message.back() == ')' ? message : message + ".";
}

// A user attribute as a workshop tool might leave on an image.
void TagFile(const std::string& path) {
  if (::setxattr(path.c_str(), "user.workshop", "car 17", 6, 0) != 0)
    throw ENotPossibleHere("no user attributes on this file system");
}

std::string TagOf(const std::string& path) {
  char value[32] = {};
  const ssize_t n = ::getxattr(path.c_str(), "user.workshop", value, sizeof value);
  return n < 0 ? std::string("none: ") + std::strerror(errno)
               : std::string(value, static_cast<std::size_t>(n));
}

// The files of one row: a kind 5 input, a kind 3 file to hold before a failing load, a folder
// for the retry, and what the row itself adds.
struct TScene {
  TScene() {
    fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    MakeFolder(scratch / "in",
               fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    MakeFolder(scratch / "out");
    MakeFolder(scratch / "retry");
    input = scratch / "in" / "dump.bin";
    inputBytes = RandomBytes(kKind5.inputSize, 5);
    WriteAll(input, inputBytes);
    inputAfter = inputBytes;
    held = scratch / "in" / "held.bin";
    heldBytes = RandomBytes(kKind3.inputSize, 3);
    WriteAll(held, heldBytes);
    target = scratch / "out" / "image.bin";
  }

  // Puts bytes at the target as a file the user had before the row.
  void PlaceEarlier(const fs::path& path, std::size_t size = 4096) {
    earlier = RandomBytes(size, 7);
    WriteAll(path, *earlier);
    target = path;
  }

  TScratchFolder scratch;
  // Mounted below the scratch folder, so they go before the folder is removed.
  std::unique_ptr<TTmpfsMount> mount;
  std::unique_ptr<TFuseMount> fuse;
  std::unique_ptr<TBindMount> bind;
  std::string accessList;  // the target's, before the row
  std::string input, held, target;
  Bytes inputBytes, heldBytes;
  Bytes inputAfter;  // what the input holds afterwards: unchanged unless another program changes it
  std::optional<Bytes> earlier;
  // Undone before the scratch folder goes, which a flag would keep.
  std::vector<std::unique_ptr<TInodeFlags>> flags;
  std::string retry() const { return scratch / "retry" / "retry.bin"; }
};

// What a row sets up for its step alone; undone before the retry, which runs in a sound process.
struct TArmed {
  std::optional<TScopedTransferLimits> transferLimits;
  std::unique_ptr<TDescriptorsUsedUp> descriptors;
  std::unique_ptr<TFileSizeLimit> sizeLimit;
};

enum class TStep { Load, Unpack };
enum class TFrontEnd { Core, Ktr };
// Rows whose code the core's own tests already prove run through ktr only; a row that needs the
// holder kept between a load and an unpack runs through the core only.
enum class TThrough { Both, CoreOnly, KtrOnly };

struct TFaultRow {
  const char* name;
  TStep step;
  TThrough through;
  bool asNobody;
  int code;  // 0: the step succeeds
  std::function<void(TScene&)> setup;
  // In the child, after the firmware is held and just before the step.
  std::function<void(TScene&, TArmed&)> arm = {};
  std::function<void(const TScene&)> check = {};
  bool keepExisting = false;  // the core is told not to replace a file at the target
  // What the failure says where the code alone would misname its cause.
  const char* reason = nullptr;
  // What ktr notes beside a success.
  const char* note = nullptr;
};

std::string MessageOf(const TFaultRow& row) {
  return row.reason != nullptr ? row.reason : MessageOf(row.code);
}

// What the child saw, sent to the parent as lines.
struct TOutcome {
  int code = 0;
  std::string message;
  int kindAfter = 0;
  std::vector<std::string> linesAfter;
  int retryCode = -1;  // 0: the retry succeeded; -1: none made

  std::string Encode() const {
    std::ostringstream text;
    text << code << '\n' << message << '\n' << kindAfter << '\n' << retryCode << '\n';
    for (const std::string& line : linesAfter) text << line << '\n';
    return text.str();
  }
  static TOutcome Decode(const std::string& encoded) {
    std::istringstream text(encoded);
    TOutcome o;
    std::string line;
    std::getline(text, line);
    o.code = std::stoi(line);
    std::getline(text, o.message);
    std::getline(text, line);
    o.kindAfter = std::stoi(line);
    std::getline(text, line);
    o.retryCode = std::stoi(line);
    while (std::getline(text, line)) o.linesAfter.push_back(line);
    return o;
  }
};

int CodeOf(const std::function<void()>& step, std::string* message = nullptr) {
  try {
    step();
  } catch (const EInOutError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

TOutcome RunCore(const TFaultRow& row, TScene& scene) {
  TFirmwareHolder holder;
  TCollectedLines report;
  holder.LoadFirmware(row.step == TStep::Load ? scene.held : scene.input, report);
  TOutcome o;
  {
    TArmed armed;
    if (row.arm) row.arm(scene, armed);
    o.code = CodeOf(
        [&] {
          if (row.step == TStep::Load)
            holder.LoadFirmware(scene.input, report);
          else
            holder.UnpackFirmware(scene.target, report, !row.keepExisting);
        },
        &o.message);
  }
  o.kindAfter = holder.LoadedKind();
  o.linesAfter = report.lines;
  if (holder.LoadedKind() != 0)
    o.retryCode = CodeOf([&] { holder.UnpackFirmware(scene.retry(), report); });
  return o;
}

// The rows. Paths are made in setup (as root, in the parent); arm runs in the child.
std::vector<TFaultRow> Rows() {
  const auto none = [](TScene&) {};
  const auto useUpDescriptors = [](TScene&, TArmed& armed) {
    // The sanitizers' type check needs a free descriptor the first time it meets a type, and
    // would take the full table for bad memory: it meets the failure and ktr's types here first.
    CodeOf([] { throw EInOutError(2); });
    Ktr({"unpack", "--force", "/no-such-folder/dump.bin", "-o", "/no-such-folder/image.bin"});
    armed.descriptors = std::make_unique<TDescriptorsUsedUp>();
  };
  const auto earlierAtTarget = [](TScene& s) { s.PlaceEarlier(s.target); };
  const auto tmpfsWithEarlier = [](const std::string& options) {
    return [options](TScene& s) {
      MakeFolder(s.scratch / "small");
      s.mount = std::make_unique<TTmpfsMount>(s.scratch / "small", options);
      s.PlaceEarlier(s.scratch / "small" / "image.bin");
    };
  };
  // Longer than the system takes as a whole path, although every name in it is allowed.
  const auto overlong = [](const TScene& s, const char* name) {
    fs::path path = s.scratch.Path();
    while (path.string().size() <= 4096) path /= std::string(200, 'd');
    return (path / name).string();
  };

  return {
      // No room.
      {"NoRoomForTheImage", TStep::Unpack, TThrough::Both, false, 101,
       tmpfsWithEarlier("size=256k,mode=0777")},
      {"NoRoomForAnotherFileName", TStep::Unpack, TThrough::Both, false, 101,
       tmpfsWithEarlier("size=4m,nr_inodes=2,mode=0777")},
      {"ReadOnlyFileSystemRefusesRootToo",
       TStep::Unpack,
       TThrough::Both,
       false,
       5,
       [=](TScene& s) {
         tmpfsWithEarlier("size=4m,mode=0777")(s);
         s.mount->RemountReadOnly();
       },
       {},
       {},
       false,
       "Is on a read-only file system, where nothing can be written"},

      // No permission, as the user nobody.
      {"ReadOnlyInputLoads", TStep::Load, TThrough::Both, true, 0,
       [](TScene& s) { fs::permissions(s.input, fs::perms::owner_read | fs::perms::others_read); }},
      {"UnreadableInput", TStep::Load, TThrough::Both, true, 5,
       [](TScene& s) { fs::permissions(s.input, fs::perms::owner_read | fs::perms::owner_write); }},
      {"FolderTheUserMayNotWrite", TStep::Unpack, TThrough::Both, true, 5,
       [](TScene& s) {
         MakeFolder(s.scratch / "locked",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         s.target = s.scratch / "locked" / "image.bin";
       }},
      {"ReadOnlyTarget", TStep::Unpack, TThrough::Both, true, 5,
       [](TScene& s) {
         s.PlaceEarlier(s.target);
         fs::permissions(s.target, fs::perms::owner_read | fs::perms::others_read);
       }},
      // The file itself may be written, but a new one cannot be put in its place.
      {"WritableTargetInAFolderTheUserMayNotWrite", TStep::Unpack, TThrough::Both, true, 5,
       [](TScene& s) {
         MakeFolder(s.scratch / "locked");
         s.PlaceEarlier(s.scratch / "locked" / "image.bin");
         fs::permissions(s.target, fs::perms::all);
         fs::permissions(s.scratch / "locked",
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       }},
      // A shared folder with the sticky bit: another user's file may not be replaced.
      {"OtherUsersFileInAStickyFolder", TStep::Unpack, TThrough::Both, true, 5,
       [](TScene& s) {
         MakeFolder(s.scratch / "shared", fs::perms::all | fs::perms::sticky_bit);
         s.PlaceEarlier(s.scratch / "shared" / "image.bin");
         fs::permissions(s.target, fs::perms::all);
       }},

      // Too many open files.
      {"NoFileDescriptorLeftForTheInput", TStep::Load, TThrough::Both, false, 4, none,
       useUpDescriptors},
      {"NoFileDescriptorLeftForTheImage", TStep::Unpack, TThrough::CoreOnly, false, 4,
       earlierAtTarget, useUpDescriptors},

      // Names.
      {"CyrillicAndSpacesInNames", TStep::Unpack, TThrough::Both, false, 0,
       [](TScene& s) {
         MakeFolder(s.scratch / "прошивки клиента");
         s.input = s.scratch / "прошивки клиента" / "дамп ЭБУ №1 .bin";
         WriteAll(s.input, s.inputBytes);
         MakeFolder(s.scratch / "готовые образы");
         s.PlaceEarlier(s.scratch / "готовые образы" / "полный образ.bin");
       }},
      {"InputPathLongerThanTheSystemAllows",
       TStep::Load,
       TThrough::Both,
       false,
       3,
       [=](TScene& s) { s.input = overlong(s, "dump.bin"); },
       {},
       {},
       false,
       "The name or the path is longer than the system takes"},
      {"TargetPathLongerThanTheSystemAllows",
       TStep::Unpack,
       TThrough::Both,
       false,
       3,
       [=](TScene& s) { s.target = overlong(s, "image.bin"); },
       {},
       {},
       false,
       "The name or the path is longer than the system takes"},
      {"TargetNameLongerThanTheSystemAllows",
       TStep::Unpack,
       TThrough::KtrOnly,
       false,
       3,
       [](TScene& s) { s.target = s.scratch / "out" / std::string(256, 'n'); },
       {},
       {},
       false,
       "The name or the path is longer than the system takes"},
      // A folder where a name, once made, could not be removed again: nothing is named there, not
      // even a temporary file that a failure would leave for good.
      {"AppendOnlyFolder",
       TStep::Unpack,
       TThrough::Both,
       false,
       5,
       [](TScene& s) {
         s.PlaceEarlier(s.target);
         s.flags.push_back(std::make_unique<TInodeFlags>(s.scratch / "out", FS_APPEND_FL));
       },
       {},
       {},
       false,
       "Is in an append-only folder (chattr +a), where nothing written could be removed or "
       "replaced again; nothing is written there"},
      {"ImmutableFolder",
       TStep::Unpack,
       TThrough::Both,
       false,
       5,
       [](TScene& s) {
         s.PlaceEarlier(s.target);
         s.flags.push_back(std::make_unique<TInodeFlags>(s.scratch / "out", FS_IMMUTABLE_FL));
       },
       {},
       {},
       false,
       "Is in an immutable folder (chattr +i), where nothing can be written"},
      {"AppendOnlyTarget",
       TStep::Unpack,
       TThrough::Both,
       false,
       5,
       [](TScene& s) {
         s.PlaceEarlier(s.target);
         s.flags.push_back(std::make_unique<TInodeFlags>(s.target, FS_APPEND_FL));
       },
       {},
       {},
       false,
       "Is append-only (chattr +a) and cannot be replaced"},
      {"FolderAsInput",
       TStep::Load,
       TThrough::KtrOnly,
       false,
       5,
       [](TScene& s) { s.input = s.scratch / "out"; },
       {},
       {},
       false,
       "Is a folder, not a file"},
      {"InputThroughARegularFile",
       TStep::Load,
       TThrough::KtrOnly,
       false,
       3,
       [](TScene& s) { s.input = s.held + "/dump.bin"; },
       {},
       {},
       false,
       "A part of the path is a file, not a folder"},
      {"TargetThroughARegularFile",
       TStep::Unpack,
       TThrough::KtrOnly,
       false,
       3,
       [](TScene& s) { s.target = s.held + "/image.bin"; },
       {},
       {},
       false,
       "A part of the path is a file, not a folder"},
      {"SymbolicLinkAsInput", TStep::Load, TThrough::Both, false, 0,
       [](TScene& s) {
         fs::create_symlink("dump.bin", s.scratch / "in" / "link.bin");
         s.input = s.scratch / "in" / "link.bin";
       }},
      {"SymbolicLinkAsTarget",
       TStep::Unpack,
       TThrough::KtrOnly,
       false,
       0,
       [](TScene& s) {
         s.PlaceEarlier(s.scratch / "out" / "real.bin");
         fs::create_symlink("real.bin", s.scratch / "out" / "link.bin");
         s.target = s.scratch / "out" / "link.bin";
       },
       {},
       [](const TScene& s) {
         EXPECT_TRUE(fs::is_symlink(s.target));
         EXPECT_EQ(ReadAll(s.scratch / "out" / "real.bin"), ExpectedImage(kKind5, s.inputBytes));
       }},

      // The input shrinks between the size query and the read, as when another program
      // truncates it: the first read finds the file cut short inside region B.
      {"InputShrinksWhileItIsRead", TStep::Load, TThrough::Both, false, 100,
       [](TScene& s) { s.inputAfter.resize(0x9000); },
       [](TScene& s, TArmed& armed) {
         armed.transferLimits.emplace(platform::TTransferLimits{
             [path = s.input, done = false](std::size_t wanted) mutable {
               if (!std::exchange(done, true) && ::truncate(path.c_str(), 0x9000) != 0)
                 throw std::runtime_error("cannot truncate the input");
               return wanted;
             },
             {}});
       }},
      // The system stores half of the first block, then nothing: the core's own tests prove this
      // for the holder.
      {"WriteStoresLessThanAsked", TStep::Unpack, TThrough::KtrOnly, false, 101, earlierAtTarget,
       [](TScene&, TArmed& armed) {
         armed.transferLimits.emplace(platform::TTransferLimits{
             {},
             [calls = 0](std::size_t wanted) mutable { return ++calls == 1 ? wanted / 2 : 0; }});
       }},
      // A failing card or stick: the device takes part of the image, then reports an I/O error.
      {"DeviceFailsWhileTheImageIsWritten", TStep::Unpack, TThrough::Both, false, 1117,
       earlierAtTarget,
       [](TScene&, TArmed& armed) {
         armed.transferLimits.emplace(
             platform::TTransferLimits{{},
                                       [](std::size_t wanted) { return wanted / 2; },
                                       [calls = 0]() mutable { return ++calls == 2 ? EIO : 0; }});
       }},
      // ulimit -f: the write fails with EFBIG instead of the program being killed by SIGXFSZ.
      {"FileSizeLimit", TStep::Unpack, TThrough::Both, false, 223, earlierAtTarget,
       [](TScene&, TArmed& armed) {
         platform::PrepareProcessForWriting();
         armed.sizeLimit = std::make_unique<TFileSizeLimit>(100'000);
       }},
      // A file mounted over the target can be neither replaced nor removed.
      {"TargetIsAMountPoint", TStep::Unpack, TThrough::Both, false, 32,
       [](TScene& s) {
         RequireRoot();
         WriteAll(s.target, {});
         s.earlier = RandomBytes(4096, 7);
         WriteAll(s.scratch / "mounted.bin", *s.earlier);
         s.bind = std::make_unique<TBindMount>(s.scratch / "mounted.bin", s.target);
       }},
      // Told not to replace, the core leaves alone a file that appears while the image is
      // written, and says so.
      {"TargetAppearsWhileTheImageIsWritten",
       TStep::Unpack,
       TThrough::CoreOnly,
       false,
       80,
       [](TScene& s) { s.earlier = RandomBytes(4096, 7); },
       [](TScene& s, TArmed& armed) {
         armed.transferLimits.emplace(
             platform::TTransferLimits{{}, [&s, done = false](std::size_t wanted) mutable {
                                         if (!std::exchange(done, true))
                                           WriteAll(s.target, *s.earlier);
                                         return wanted;
                                       }});
       },
       {},
       true},

      // Access lists and attributes. The list grants nobody write: mode 660 shows its mask, and
      // without the list the owning group would be granted write.
      {"TargetWithAnAccessList",
       TStep::Unpack,
       TThrough::Both,
       false,
       0,
       [](TScene& s) {
         s.PlaceEarlier(s.target);
         fs::permissions(s.target,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         AddToAccessList(s.target, "u:nobody:rw");
         TagFile(s.target);
         s.accessList = AccessListOf(s.target);
       },
       {},
       [](const TScene& s) {
         EXPECT_EQ(AccessListOf(s.target), s.accessList);
         EXPECT_NE(s.accessList.find("user:65534:rw-"), std::string::npos) << s.accessList;
         EXPECT_NE(s.accessList.find("group::r--"), std::string::npos) << s.accessList;
         EXPECT_EQ(fs::status(s.target).permissions(),
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                       fs::perms::group_write);
         EXPECT_EQ(TagOf(s.target), "car 17");
       }},
      // The user the list lets in replaces the file: the image belongs to nobody now (only
      // root may give a file away) but is open to nobody more than before: the named entries and
      // the mask stay, and the new owning group gets no more than others had.
      {"TargetWithAnAccessListReplacedByTheUserItAdmits",
       TStep::Unpack,
       TThrough::Both,
       true,
       0,
       [](TScene& s) {
         s.PlaceEarlier(s.target);
         fs::permissions(s.target,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         AddToAccessList(s.target, "u:nobody:rw");
         s.accessList = AccessListOf(s.target);
       },
       {},
       [](const TScene& s) {
         EXPECT_EQ(AccessListOf(s.target),
                   "user::rw-\nuser:65534:rw-\ngroup::---\nmask::rw-\nother::---\n\n");
         struct stat st {};
         ASSERT_EQ(::stat(s.target.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, NobodyId);
         EXPECT_EQ(st.st_mode & 07777, 0660u);
       },
       false,
       nullptr,
       "Replaced; the new file belongs to nobody:nogroup (the file it replaced to root:root), and "
       "its group gets no more than others had, since the group could not be kept."},
      // An attribute the user may not read cannot be carried over: the write fails and the
      // file keeps it, rather than being replaced by one without it.
      {"AttributeTheUserMayNotRead",
       TStep::Unpack,
       TThrough::Both,
       true,
       5,
       [](TScene& s) {
         s.PlaceEarlier(s.target);
         TagFile(s.target);
         fs::permissions(s.target, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_write | fs::perms::others_write);
       },
       {},
       [](const TScene& s) { EXPECT_EQ(TagOf(s.target), "car 17"); }},

      // A file system without unnamed files (FUSE): the image goes through a named temporary.
      {"FileSystemWithoutUnnamedFiles", TStep::Unpack, TThrough::Both, false, 0,
       [](TScene& s) {
         RequireRoot();
         MakeFolder(s.scratch / "fuse-source");
         MakeFolder(s.scratch / "fuse");
         s.fuse = std::make_unique<TFuseMount>(s.scratch / "fuse-source", s.scratch / "fuse");
         s.PlaceEarlier(s.scratch / "fuse" / "image.bin");
       }},

      // Another program rewrites the input in place after Open: the image is made of what Open
      // read, never of a mixture.
      {"InputRewrittenByAnotherProgramAfterOpen", TStep::Unpack, TThrough::CoreOnly, false, 0,
       [](TScene& s) {
         s.inputAfter = RandomBytes(kKind5.inputSize, 55);
         WriteAll(s.scratch / "newer.bin", s.inputAfter);
       },
       [](TScene& s, TArmed&) {
         const pid_t other = ::fork();
         if (other == 0) {
           ::execlp("cp", "cp", (s.scratch / "newer.bin").c_str(), s.input.c_str(), nullptr);
           ::_exit(127);
         }
         int status = 0;
         if (other < 0 || ::waitpid(other, &status, 0) != other || status != 0)
           throw std::runtime_error("cp did not rewrite the input");
       }},
  };
}

struct TFaultCase {
  TFaultRow row;
  TFrontEnd frontEnd;
};

std::vector<TFaultCase> Cases() {
  std::vector<TFaultCase> cases;
  for (const TFaultRow& row : Rows()) {
    if (row.through != TThrough::KtrOnly) cases.push_back({row, TFrontEnd::Core});
    if (row.through != TThrough::CoreOnly) cases.push_back({row, TFrontEnd::Ktr});
  }
  return cases;
}

void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.row.name; }

class FaultTest : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(FaultTest, NothingTheUserHadIsLost) {
  const TFaultRow& row = GetParam().row;
  const TFrontEnd frontEnd = GetParam().frontEnd;
  TScene scene;
  try {
    if (row.asNobody) RequireRoot();
    row.setup(scene);
  } catch (const ENotPossibleHere& e) {
    GTEST_SKIP() << e.what();
  }

  const std::string result = InChild([&] {
    if (row.asNobody) BecomeNobody();
    if (frontEnd == TFrontEnd::Core) return RunCore(row, scene).Encode();
    TRun run;
    {
      TArmed armed;
      if (row.arm) row.arm(scene, armed);
      run = Ktr({"unpack", "--force", scene.input, "-o", scene.target});
    }
    return run.Encode();
  });

  const std::string failingPath = row.step == TStep::Load ? scene.input : scene.target;
  if (frontEnd == TFrontEnd::Core) {
    const TOutcome o = TOutcome::Decode(result);
    EXPECT_EQ(o.code, row.code);
    EXPECT_EQ(o.message, row.code != 0 ? MessageOf(row) : "");
    // Whatever happened, the firmware held afterwards is whole and can still be written.
    if (row.step == TStep::Load) {
      const bool loaded = row.code == 0;
      EXPECT_EQ(o.kindAfter, loaded ? 5 : 3);
      // A load that fails once the file is open (only a read can) has cleared the report; one
      // that cannot open the file leaves it as it was.
      const std::vector<std::string> lines =
          loaded            ? std::vector<std::string>{scene.input, kKind5.label}
          : row.code == 100 ? std::vector<std::string>{}
                            : std::vector<std::string>{scene.held, kKind3.label};
      EXPECT_EQ(o.linesAfter, lines);
      EXPECT_EQ(o.retryCode, 0);
      EXPECT_EQ(ReadAll(scene.retry()), loaded ? ExpectedImage(kKind5, scene.inputBytes)
                                               : ExpectedImage(kKind3, scene.heldBytes));
    } else if (row.code != 0) {
      EXPECT_EQ(o.kindAfter, 5);
      EXPECT_EQ(o.linesAfter, (std::vector<std::string>{scene.input, kKind5.label}));
      EXPECT_EQ(o.retryCode, 0) << "a retry into another folder";
      EXPECT_EQ(ReadAll(scene.retry()), ExpectedImage(kKind5, scene.inputBytes));
    } else {
      EXPECT_EQ(o.kindAfter, 0);
      EXPECT_TRUE(o.linesAfter.empty());
      EXPECT_EQ(o.retryCode, -1);
    }
  } else {
    const TRun run = TRun::Decode(result);
    if (row.code != 0) {
      EXPECT_EQ(run.Status, KtrInOutFailure);
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err, "ktr: " + failingPath + ": " + KtrTextOf(MessageOf(row)) + "\n");
    } else {
      EXPECT_EQ(run.Status, KtrSuccess) << run.Err;
      EXPECT_EQ(run.Out, std::string(kKind5.done) + "\n");
      EXPECT_EQ(run.Err,
                row.note != nullptr ? "ktr: " + scene.target + ": " + row.note + "\n" : "");
    }
  }

  // On disk: the input as it was, the earlier file at the target whole, no temporary file.
  std::error_code noFile;
  if (fs::is_regular_file(scene.input, noFile)) {
    EXPECT_EQ(ReadAll(scene.input), scene.inputAfter);
  }
  const bool wroteTarget =
      row.code == 0 && (row.step == TStep::Unpack || frontEnd == TFrontEnd::Ktr);
  if (wroteTarget) {
    EXPECT_EQ(ReadAll(scene.target), ExpectedImage(kKind5, scene.inputBytes));
  } else if (scene.earlier) {
    EXPECT_EQ(ReadAll(scene.target), *scene.earlier);
  } else {
    struct stat st {};
    EXPECT_NE(::lstat(scene.target.c_str(), &st), 0) << "nothing was created at the target";
  }
  EXPECT_EQ(LeftoverTemporaries(scene.scratch.Path()), std::vector<std::string>{});
  if (row.check) row.check(scene);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.row.name) +
         (info.param.frontEnd == TFrontEnd::Core ? "_Core" : "_Ktr");
});

}  // namespace
