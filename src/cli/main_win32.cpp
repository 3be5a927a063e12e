// ktr's entry on Windows: the command line arrives as UTF-16 and is handed on as UTF-8, the
// program's own encoding; what it prints leaves as UTF-8 too, so that Russian texts survive a
// console as well as a pipe or a file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/ktr_app.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.pop_back();  // the terminating zero
  return result;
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
      const int size = ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(),
                                             static_cast<int>(pending_.size()), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(size), L'\0');
      ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(pending_.size()),
                            wide.data(), size);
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

  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);

  TConsoleOutput outBuffer(STD_OUTPUT_HANDLE);
  TConsoleOutput errBuffer(STD_ERROR_HANDLE);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  const int status = RunKtr(argc, pointers.data(), out, err);
  out.flush();
  err.flush();
  return status;
}
