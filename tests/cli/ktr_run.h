#pragma once

// ktr run in this process through RunKtr, on files in a scratch folder of the test's own.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ktr_app.h"
#include "test_files.h"

// What one run of ktr gave: its exit status, stdout and stderr.
struct TRun {
  int Status = 0;
  std::string Out;
  std::string Err;

  // As one string and back, to carry a run out of a child process.
  std::string Encode() const { return std::to_string(Status) + '\n' + Out + '\0' + Err; }
  static TRun Decode(const std::string& encoded) {
    const auto newline = encoded.find('\n');
    const auto zero = encoded.find('\0', newline);
    return {std::stoi(encoded.substr(0, newline)), encoded.substr(newline + 1, zero - newline - 1),
            encoded.substr(zero + 1)};
  }
};

inline TRun Ktr(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"ktr"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  const int status = RunKtr(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

// The test's files, named as ktr takes them: UTF-8 strings.
class TKtrFiles {
 protected:
  std::string Path(std::string_view name) const { return folder / name; }
  // Random contents, other for every file of the test.
  Bytes WriteRandomFile(const std::string& path, std::size_t size) {
    Bytes bytes = RandomBytes(size, ++seed_);
    WriteAll(path, bytes);
    return bytes;
  }

  TScratchFolder folder;

 private:
  std::uint32_t seed_ = 0;
};
