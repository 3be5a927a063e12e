// The Windows file layer's own rules under wine: the paths it hands to the system, the UTF-8 and
// UTF-16 conversions, the temporary file's name and attributes, replacing a target that another
// program holds for a moment, and the system's own texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/in_out_error.h"
#include "firmware/utf16.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system_path_win32.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The current folder and drive Z's current folder for one test, restored afterwards.
class TCurrentFolders {
 public:
  TCurrentFolders(const std::wstring& current, const std::wstring& driveZ)
      : previous_(fs::current_path()) {
    fs::current_path(current);
    ::SetEnvironmentVariableW(L"=Z:", driveZ.c_str());
  }
  ~TCurrentFolders() {
    fs::current_path(previous_);
    ::SetEnvironmentVariableW(L"=Z:", nullptr);
  }

 private:
  fs::path previous_;
};

TEST(SystemPath, EverySpellingBecomesOneAbsoluteExtendedLengthPath) {
  const TCurrentFolders folders(L"C:\\windows", L"Z:\\tmp\\work");
  const std::wstring longName(300, L'n');
  const std::string longNameUtf8(300, 'n');
  const struct {
    std::string path;
    std::wstring expected;
  } cases[] = {
      {"C:\\a\\b.bin", L"\\\\?\\C:\\a\\b.bin"},
      {"C:/a/b.bin", L"\\\\?\\C:\\a\\b.bin"},
      {"C:\\a\\.\\x\\..\\b.bin", L"\\\\?\\C:\\a\\b.bin"},
      {"b.bin", L"\\\\?\\C:\\windows\\b.bin"},
      {".\\sub/b.bin", L"\\\\?\\C:\\windows\\sub\\b.bin"},
      {"..\\b.bin", L"\\\\?\\C:\\b.bin"},
      {"..\\..\\..\\b.bin", L"\\\\?\\C:\\b.bin"},
      {"\\b.bin", L"\\\\?\\C:\\b.bin"},
      {"C:b.bin", L"\\\\?\\C:\\windows\\b.bin"},    // drive C's current folder is the current one
      {"Z:b.bin", L"\\\\?\\Z:\\tmp\\work\\b.bin"},  // drive Z's own current folder
      {"Z:..\\b.bin", L"\\\\?\\Z:\\tmp\\b.bin"},
      {"b.bin.", L"\\\\?\\C:\\windows\\b.bin"},  // Windows drops trailing dots and spaces
      {"b.bin. . ", L"\\\\?\\C:\\windows\\b.bin"},
      {"C:\\a\\", L"\\\\?\\C:\\a\\"},
      {"\\\\server\\share\\b.bin", L"\\\\?\\UNC\\server\\share\\b.bin"},
      {"//server/share/x/../b.bin", L"\\\\?\\UNC\\server\\share\\b.bin"},
      {"\\\\?\\C:\\a\\..\\b.bin.", L"\\\\?\\C:\\a\\..\\b.bin."},  // exactly as written
      {"\\\\?\\UNC\\server\\share\\b.bin", L"\\\\?\\UNC\\server\\share\\b.bin"},
      {"\\\\.\\COM1", L"\\\\.\\COM1"},
      {"NUL", L"\\\\.\\NUL"},
      {"папка\\образ 🚗.bin",
       L"\\\\?\\C:\\windows\\\u043f\u0430\u043f\u043a\u0430\\"
       L"\u043e\u0431\u0440\u0430\u0437 \U0001F697.bin"},
      {"C:\\a\\" + longNameUtf8 + "\\b.bin", L"\\\\?\\C:\\a\\" + longName + L"\\b.bin"},
      {longNameUtf8 + "\\" + longNameUtf8, L"\\\\?\\C:\\windows\\" + longName + L"\\" + longName},
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SystemPath(c.path), c.expected) << c.path;
}

void ExpectRefusedAsAnInvalidName(const std::string& path) {
  try {
    platform::SystemPath(path);
    ADD_FAILURE() << "accepted " << path;
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_INVALID_NAME);
  }
}

TEST(SystemPath, NameThatIsNotUtf8IsRefusedAsAnInvalidName) {
  for (const std::string path : {"a\xFF.bin", "a\xC3", "a\xED\xA0\x80.bin", "\xC0\xAF.bin"})
    ExpectRefusedAsAnInvalidName(path);
}

// The names that the conversions keep from a dialog or a drop when they hold half of a surrogate
// pair (tests/firmware/utf16_test.cpp) are refused by the system as invalid names when used.
TEST(SystemPath, ChosenNameWithHalfASurrogatePairIsRefusedAsAnInvalidName) {
  for (const std::wstring& wide :
       {std::wstring{L'a', wchar_t(0xD83D), L'b'}, std::wstring{L'a', wchar_t(0xDE97)},
        std::wstring{wchar_t(0xDE97), wchar_t(0xD83D)}})
    ExpectRefusedAsAnInvalidName(utf16::NameUtf8(wide));
}

// Windows' own words, or wine's (which differ), for one code; either way on one line.
bool IsSystemText(const std::string& text, const std::vector<std::string>& expected) {
  return std::find(expected.begin(), expected.end(), text) != expected.end();
}

class ReplacementTest : public ::testing::Test {
 protected:
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const std::string& name : folder.Names())
      if (name.rfind("~k", 0) == 0) names.push_back(name);
    return names;
  }

  // Another program's handle on the file, sharing nothing, for as long as it lives.
  static HANDLE Hold(const fs::path& path) {
    return ::CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  static DWORD Attributes(const fs::path& path) {
    return ::GetFileAttributesW(path.wstring().c_str());
  }

  TScratchFolder folder;
  const Bytes image = RandomBytes(100'000, 7);
};

TEST_F(ReplacementTest, TemporaryFileIsShortHiddenAndTemporaryUntilItTakesItsName) {
  const fs::path target = folder / "image.bin";
  platform::TReplacementFile file(folder / "image.bin");
  file.WriteAt(0, image);

  const std::vector<std::string> temporaries = Temporaries();
  ASSERT_EQ(temporaries.size(), 1u);
  const std::string& name = temporaries.front();
  EXPECT_EQ(name.size(), 12u) << name;
  EXPECT_EQ(name.substr(8), ".tmp") << name;
  for (const char c : name.substr(2, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  // Wine keeps the hidden attribute but not the temporary one, so only Windows shows that.
  EXPECT_NE(Attributes(folder.Path() / name) & FILE_ATTRIBUTE_HIDDEN, 0u);

  file.Commit();
  EXPECT_EQ(ReadAll(target), image);
  constexpr DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;
  EXPECT_EQ(Attributes(target) & (marks | FILE_ATTRIBUTE_ARCHIVE), DWORD{FILE_ATTRIBUTE_ARCHIVE});
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});
}

TEST_F(ReplacementTest, ReplacedFileKeepsHiddenAndSystemButLosesTemporary) {
  const fs::path target = folder / "image.bin";
  WriteAll(target, Bytes(10, 1));
  ASSERT_TRUE(::SetFileAttributesW(target.wstring().c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  platform::TReplacementFile file(folder / "image.bin");
  file.WriteAt(0, image);
  file.Commit();
  EXPECT_EQ(ReadAll(target), image);
  EXPECT_EQ(Attributes(target) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});
}

// What a write would replace is the file found at the target, named by any of its names; a free
// name replaces nothing. The core refuses a dump by this, not by the name it checked before.
TEST_F(ReplacementTest, ReplacesTheFileFoundUnderAnyOfItsNames) {
  const fs::path dump = folder / "dump.bin";
  WriteAll(dump, Bytes(10, 1));
  const fs::path second = folder / "second-name.bin";
  ASSERT_TRUE(::CreateHardLinkW(second.wstring().c_str(), dump.wstring().c_str(), nullptr));
  const std::optional<TFileIdentity> identity = platform::IdentityOf(Utf8FromPath(dump));
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(platform::TReplacementFile(Utf8FromPath(second)).Replaces(), identity);
  EXPECT_EQ(platform::TReplacementFile(Utf8FromPath(folder / "free.bin")).Replaces(), std::nullopt);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dump.bin", "second-name.bin"}));
}

// A scanner that holds the file for a moment delays the replacement; one that holds it for good
// makes it fail with the system's code and text, the earlier file whole and nothing left over.
TEST_F(ReplacementTest, TargetHeldForAMomentIsReplacedOnceItIsFree) {
  const fs::path target = folder / "image.bin";
  WriteAll(target, Bytes(10, 1));
  platform::TReplacementFile file(folder / "image.bin");
  file.WriteAt(0, image);
  HANDLE held = Hold(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The other program lets go once the commit has been refused and waits to try again.
  std::vector<int> refused;
  {
    platform::TTransferLimits limits;
    limits.PlacingRefused = [&](int error) {
      refused.push_back(error);
      ::CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
    };
    const TScopedTransferLimits hook(limits);
    EXPECT_NO_THROW(file.Commit());
  }
  EXPECT_EQ(refused, std::vector<int>{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(ReadAll(target), image);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});
}

TEST_F(ReplacementTest, TargetHeldForGoodIsLeftWhole) {
  const fs::path target = folder / "image.bin";
  const Bytes earlier = RandomBytes(10, 2);
  WriteAll(target, earlier);
  std::optional<EInOutError> failure;
  {
    platform::TReplacementFile file(folder / "image.bin");
    file.WriteAt(0, image);
    const HANDLE held = Hold(target);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int refused = 0;
    platform::TTransferLimits limits;
    limits.PlacingRefused = [&](int) { ++refused; };
    const TScopedTransferLimits hook(limits);
    // Tried again for about a second before it is given up.
    const auto start = std::chrono::steady_clock::now();
    try {
      file.Commit();
    } catch (const EInOutError& e) {
      failure = e;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    ::CloseHandle(held);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_GT(refused, 1);
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->ErrorCode(), ERROR_SHARING_VIOLATION);
  // The window's error box shows the system's words too, as ktr does, not "I/O error 32." alone.
  EXPECT_EQ(std::string(failure->what()), "I/O error 32 (" + failure->SystemText() + ")");
  EXPECT_TRUE(IsSystemText(failure->SystemText(),
                           {"The process cannot access the file because it is being used by "
                            "another process.",
                            "Sharing violation."}))
      << failure->SystemText();
  EXPECT_EQ(ReadAll(target), earlier);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});
}

// Told not to replace, the commit leaves a target that appeared meanwhile alone and says that a
// file exists there, with the same code as on Linux.
TEST_F(ReplacementTest, TargetThatAppearsIsNotReplacedWhenReplacingIsNotAllowed) {
  const fs::path target = folder / "image.bin";
  const Bytes other = RandomBytes(10, 3);
  std::optional<int> code;
  {
    platform::TReplacementFile file(folder / "image.bin");
    file.WriteAt(0, image);
    WriteAll(target, other);
    try {
      file.Commit(false);
    } catch (const ETargetExists& e) {
      code = e.ErrorCode();
    }
  }
  EXPECT_EQ(code, 80);
  EXPECT_EQ(ReadAll(target), other);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});
}

// How the writer of a temporary file ends, in a process of its own.
constexpr const char* WriteUntilEnded = "--write-until-ended";

// Run as a program of its own: writes part of an image to target, creates marker once the
// temporary file exists, and then ends as `how` says: "terminated" waits for TerminateProcess
// (what taskkill /F and the Task Manager do to it, and Windows to a window at logoff);
// "exit" calls ExitProcess from another thread, as the console's handler of Ctrl-C, Ctrl-Break
// and a closed console window does; "held" commits over a target that it holds itself, so that
// it is ended while it waits for the target to be free.
int WriteUntilEndedMain(const std::string& target, const std::string& marker,
                        const std::string& how) {
  const auto mark = [&] { WriteAll(marker, Bytes{1}); };
  platform::TTransferLimits limits;
  limits.Write = [&, calls = 0](std::size_t wanted) mutable {
    if (++calls == 2 && how != "held") {
      mark();
      if (how == "exit") {
        // Once the test has seen the temporary file, which it says by a file of its own.
        std::thread([go = marker + ".go"] {
          for (int tries = 0; tries < 1000 && !fs::exists(PathFromUtf8(go)); ++tries) ::Sleep(10);
          ::ExitProcess(STATUS_CONTROL_C_EXIT);
        }).detach();
      }
      ::Sleep(INFINITE);
    }
    return calls == 1 ? wanted / 2 : wanted;
  };
  limits.BeforePlacing = [&] {
    if (how != "held") return;
    // Another handle that shares nothing, as a virus scanner's would; it goes with the process.
    (void)::CreateFileW(utf16::FromUtf8(target).value().c_str(), GENERIC_READ, 0, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  // Refused for the held target, the commit waits to try again: the test ends it there.
  limits.PlacingRefused = [&](int) {
    mark();
    ::Sleep(INFINITE);
  };
  const TScopedTransferLimits hook(limits);
  platform::TReplacementFile file(target);
  file.WriteAt(0, RandomBytes(100'000, 9));
  file.Commit();
  return 3;  // not reached: the process is ended first
}

struct TEndRow {
  const char* how;
  DWORD status;
};

void PrintTo(const TEndRow& row, std::ostream* os) { *os << row.how; }

class WriterEnded : public ReplacementTest, public ::testing::WithParamInterface<TEndRow> {};

// However the program ends in the middle of a write, Windows itself deletes the temporary file,
// and the earlier file stays whole. Wine's taskkill /F is TerminateProcess as used here; what
// wine cannot show is a real console's Ctrl-C and a logoff, whose end is the ExitProcess and
// TerminateProcess of these rows.
TEST_P(WriterEnded, LeavesNoTemporaryFile) {
  const TEndRow& row = GetParam();
  const fs::path target = folder / "image.bin";
  const fs::path marker = folder / "marker";
  const Bytes earlier = RandomBytes(10, 4);
  WriteAll(target, earlier);

  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring commandLine =
      L"\"" + std::wstring(self) + L"\" " + utf16::FromUtf8(WriteUntilEnded).value() + L" \"" +
      target.wstring() + L"\" \"" + marker.wstring() + L"\" " + utf16::FromUtf8(row.how).value();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
  ::CloseHandle(child.hThread);
  for (int tries = 0; tries < 1000 && !fs::exists(marker); ++tries)
    if (::WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) break;
  const bool writing = fs::exists(marker);
  EXPECT_TRUE(writing) << "the child did not start writing";
  // The row is what it claims: the temporary file is there until the end.
  EXPECT_EQ(Temporaries().size(), 1u);
  if (std::string(row.how) == "exit") WriteAll(fs::path(marker.wstring() + L".go"), Bytes{1});
  if (std::string(row.how) != "exit" || !writing) ::TerminateProcess(child.hProcess, row.status);
  ASSERT_EQ(::WaitForSingleObject(child.hProcess, 10'000), WAIT_OBJECT_0);
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(status, row.status);

  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(ReadAll(target), earlier);
}

INSTANTIATE_TEST_SUITE_P(Ends, WriterEnded,
                         ::testing::Values(TEndRow{"terminated", 1},
                                           TEndRow{"exit", STATUS_CONTROL_C_EXIT},
                                           TEndRow{"held", 1}),
                         [](const auto& info) { return std::string(info.param.how); });

// Spellings that only Windows reads as the same name all write to it; wine has no length limit,
// so the long one shows only that extended-length paths reach the file.
TEST_F(ReplacementTest, EverySpellingOfTheTargetWritesTheSameFile) {
  fs::create_directory(folder.Path() / "sub");
  const std::string base = (folder / "sub").string();
  const std::string longFolder = base + "\\" + std::string(200, 'f');
  fs::create_directory(fs::path(folder.Path() / "sub" / std::string(200, 'f')));
  const struct {
    std::string path;
    fs::path written;
  } cases[] = {
      {base + "/./x/../a.bin", folder.Path() / "sub" / "a.bin"},
      {base + "\\b.bin. ", folder.Path() / "sub" / "b.bin"},
      {"\\\\?\\" + (folder / "sub" / "c.bin").string(), folder.Path() / "sub" / "c.bin"},
      {longFolder + "\\" + std::string(120, 'n') + ".bin",
       folder.Path() / "sub" / std::string(200, 'f') / (std::string(120, 'n') + ".bin")},
  };
  for (const auto& c : cases) {
    platform::TReplacementFile file(c.path);
    file.WriteAt(0, image);
    file.Commit();
    EXPECT_EQ(ReadAll(c.written), image) << c.path;
    platform::TInputFile input(c.path);
    EXPECT_EQ(input.Size(), image.size()) << c.path;
  }
}

// What the system says of a failure comes along, on one line.
TEST(SystemText, FailuresCarryTheSystemsOwnWords) {
  TScratchFolder folder;
  const std::vector<std::string> fileNotFound = {"The system cannot find the file specified.",
                                                 "File not found."};
  const struct {
    std::string path;
    int code;
    std::vector<std::string> texts;
  } cases[] = {
      {folder / "missing.bin", ERROR_FILE_NOT_FOUND, fileNotFound},
      {folder / "none" / "x.bin",
       ERROR_PATH_NOT_FOUND,
       {"The system cannot find the path specified.", "Path not found."}},
      // A pattern that reached the file layer matched nothing.
      {folder / "*.bin", ERROR_FILE_NOT_FOUND, fileNotFound},
      {folder / "x?.bin", ERROR_FILE_NOT_FOUND, fileNotFound},
  };
  for (const auto& c : cases) {
    try {
      platform::TInputFile file(c.path);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.path;
      EXPECT_TRUE(IsSystemText(e.SystemText(), c.texts)) << c.path << ": " << e.SystemText();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == WriteUntilEnded)
    return WriteUntilEndedMain(argv[2], argv[3], argv[4]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
