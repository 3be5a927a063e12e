// What the ktr.exe tests need of Windows that a Linux shell cannot do under wine:
//
//   wine_test_tool run PROGRAM ARGUMENT...   starts PROGRAM with the arguments, in which \uXXXX
//                                            stands for one UTF-16 unit (so that half of a
//                                            surrogate pair can be passed), and returns its status
//   wine_test_tool exec COMMAND-LINE         runs a command line as Windows' Apps list does, the
//                                            program's own quoting included, and returns its status
//   wine_test_tool hold FILE MARKER MS       holds FILE open, sharing nothing, for MS
//                                            milliseconds, as a virus scanner does; MARKER is
//                                            created once the file is held
//   wine_test_tool suspend PROGRAM MARKER    starts PROGRAM suspended, so that it is loaded as a
//                                            running program is but needs no display; MARKER is
//                                            created once it is, and the program is ended when
//                                            standard input reaches its end
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Decoded(const std::wstring& argument) {
  std::wstring result;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument.compare(i, 2, L"\\u") == 0 && i + 6 <= argument.size()) {
      result += static_cast<wchar_t>(std::wcstoul(argument.substr(i + 2, 4).c_str(), nullptr, 16));
      i += 5;
    } else {
      result += argument[i];
    }
  }
  return result;
}

// Quoted as the C runtime reads a command line back into arguments.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  return result + L"\"";
}

// Waits for the program to end and returns its exit status.
int Finished(const PROCESS_INFORMATION& process) {
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int Run(int argc, wchar_t** argv) {
  std::wstring commandLine = Quoted(argv[2]);
  for (int i = 3; i < argc; ++i) commandLine += L" " + Quoted(Decoded(argv[i]));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::fprintf(stderr, "wine_test_tool: cannot start the program (%lu)\n", ::GetLastError());
    return 125;
  }
  return Finished(process);
}

int Exec(wchar_t** argv) {
  std::wstring commandLine = argv[2];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::fprintf(stderr, "wine_test_tool: cannot start the program (%lu)\n", ::GetLastError());
    return 125;
  }
  return Finished(process);
}

int Hold(wchar_t** argv) {
  const HANDLE file = ::CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "wine_test_tool: cannot hold the file (%lu)\n", ::GetLastError());
    return 125;
  }
  const HANDLE marker = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ::CloseHandle(marker);
  ::Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
  ::CloseHandle(file);
  return 0;
}

int Suspend(wchar_t** argv) {
  std::wstring commandLine = Quoted(argv[2]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "wine_test_tool: cannot start the program (%lu)\n", ::GetLastError());
    return 125;
  }
  const HANDLE marker = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ::CloseHandle(marker);
  char buffer[64];
  DWORD read = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
         read > 0) {
  }
  ::TerminateProcess(process.hProcess, 0);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"run") == 0) return Run(argc, argv);
  if (argc == 3 && std::wcscmp(argv[1], L"exec") == 0) return Exec(argv);
  if (argc == 5 && std::wcscmp(argv[1], L"hold") == 0) return Hold(argv);
  if (argc == 4 && std::wcscmp(argv[1], L"suspend") == 0) return Suspend(argv);
  std::fprintf(stderr,
               "usage: wine_test_tool run PROGRAM ARGUMENT... | exec COMMAND-LINE | "
               "hold FILE MARKER MS | "
               "suspend PROGRAM MARKER\n");
  return 125;
}
