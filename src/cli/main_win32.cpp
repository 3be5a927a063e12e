// ktr's entry on Windows: the command line arrives as UTF-16, has its wildcards expanded as
// Windows programs do for themselves, and is handed on as UTF-8, the program's own encoding; what
// it prints leaves as UTF-8 too, so that Russian texts survive a console as well as a pipe or a
// file.
#include <windows.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ktr_app.h"
#include "firmware/names.h"
#include "firmware/process.h"
#include "firmware/utf16.h"

namespace {

// Whether the argument's file name, its last part, holds a wildcard. As in cmd, a wildcard in a
// folder is not expanded: it reaches the program as written, and Windows refuses the name.
bool IsPattern(std::wstring_view argument) {
  const std::size_t folderEnd = argument.find_last_of(L"\\/:");
  const std::wstring_view name =
      folderEnd == std::wstring_view::npos ? argument : argument.substr(folderEnd + 1);
  return name.find_first_of(L"*?") != std::wstring_view::npos;
}

// Whether the option takes the next argument as its value: -o and -d, alone, last of a cluster
// of short flags ("-fo"), or spelled out. Such a value is an output name, and expanding a pattern
// there would choose a file to replace.
bool TakesValue(std::wstring_view option) {
  if (option == L"--output" || option == L"--dir") return true;
  if (option.size() < 2 || option[1] == L'-') return false;
  const std::size_t valued = option.find_first_of(L"od", 1);
  return valued == option.size() - 1;
}

// The arguments with every pattern replaced by the files it matches. A pattern that matches
// nothing stays as it is, so that ktr says that no such file was found. Options are never
// expanded, nor the value of -o or -d; after "--" every argument is a file name.
std::vector<std::wstring> Expanded(int argc, wchar_t** argv) {
  std::vector<std::wstring> arguments;
  bool valueNext = false;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::wstring argument = argv[i];
    const bool option = !optionsEnded && argument.size() > 1 && argument[0] == L'-';
    if (i == 0 || option || valueNext || !IsPattern(argument)) {
      arguments.push_back(argument);
      optionsEnded = optionsEnded || (option && argument == L"--");
      valueNext = option && TakesValue(argument);
      continue;
    }
    valueNext = false;
    std::vector<std::wstring> matches = FilesMatchingPattern(argument);
    if (matches.empty()) matches.push_back(argument);
    // What a wildcard produced is a file name, always: a file named --force in the folder must not
    // turn into the option.
    for (std::wstring& match : matches)
      if (!match.empty() && match.front() == L'-') match.insert(0, L".\\");
    arguments.insert(arguments.end(), matches.begin(), matches.end());
  }
  return arguments;
}

// Collects UTF-8 text and hands it to the system a whole line at a time, so that a character is
// never split between two writes. A console gets it as UTF-16 through WriteConsoleW, which shows
// Cyrillic whatever the console's code page; a pipe or a file gets the UTF-8 bytes unchanged.
// A write that failed (a full disk, no handle at all) is remembered, so that the final flush
// reports it even when later lines went through.
class TConsoleOutput final : public std::streambuf {
 public:
  explicit TConsoleOutput(DWORD which) : handle_(::GetStdHandle(which)) {
    DWORD mode = 0;
    console_ =
        handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle_, &mode);
  }
  ~TConsoleOutput() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') sync();
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.find('\n') != std::string::npos) sync();
    return count;
  }

  int sync() override {
    if (pending_.empty()) return failed_ ? -1 : 0;
    bool done = false;
    if (console_) {
      const std::wstring wide = utf16::ShownWide(pending_);
      DWORD written = 0;
      done =
          ::WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      DWORD written = 0;
      done = ::WriteFile(handle_, pending_.data(), static_cast<DWORD>(pending_.size()), &written,
                         nullptr) &&
             written == pending_.size();
    }
    pending_.clear();
    failed_ = failed_ || !done;
    return failed_ ? -1 : 0;
  }

 private:
  HANDLE handle_;
  bool console_ = false;
  bool failed_ = false;
  std::string pending_;
};

// UTF-8 for anything that reaches the console past our own streams, e.g. a runtime's message.
// The console is the shell's as well, so it gets its code page back at the end.
class TUtf8Console {
 public:
  TUtf8Console() : previous_(::GetConsoleOutputCP()) {
    if (previous_ != 0) ::SetConsoleOutputCP(CP_UTF8);
  }
  ~TUtf8Console() {
    if (previous_ != 0) ::SetConsoleOutputCP(previous_);
  }
  TUtf8Console(const TUtf8Console&) = delete;
  TUtf8Console& operator=(const TUtf8Console&) = delete;

 private:
  UINT previous_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const TUtf8Console console;
  TConsoleOutput outBuffer(STD_OUTPUT_HANDLE);
  TConsoleOutput errBuffer(STD_ERROR_HANDLE);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);

  // A name with half of a UTF-16 surrogate pair has no UTF-8 form: made into U+FFFD it would
  // name another file, and two such names one file. It is refused instead.
  std::vector<std::string> arguments;
  for (const std::wstring& argument : Expanded(argc, argv)) {
    std::optional<std::string> utf8 = utf16::ToUtf8(argument);
    if (!utf8 && arguments.empty()) utf8 = utf16::ShownUtf8(argument);
    if (!utf8) {
      err << "ktr: " << ShownName(utf16::ShownUtf8(argument))
          << ": the name holds an unpaired UTF-16 surrogate (shown as \xEF\xBF\xBD), which ktr "
             "cannot pass on unchanged; rename the file.\n";
      err.flush();
      return KtrUsageError;
    }
    arguments.push_back(*std::move(utf8));
  }
  std::vector<const char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);

  const int status = RunKtr(static_cast<int>(arguments.size()), pointers.data(), out, err);
  out.flush();
  err.flush();
  return status;
}
