#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firmware/holder.h"
#include "firmware/utf8_path.h"
#include "platform/file.h"

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t size, std::uint32_t seed);
Bytes ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const Bytes& bytes);
// The same for a path given as the UTF-8 string that the core and ktr take.
Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

// A path that also converts to the UTF-8 string the core takes, and takes UTF-8 names.
class TTestPath : public std::filesystem::path {
 public:
  TTestPath(std::filesystem::path path) : std::filesystem::path(std::move(path)) {}
  operator std::string() const { return Utf8FromPath(*this); }
  TTestPath operator/(std::string_view name) const {
    return static_cast<const std::filesystem::path&>(*this) / PathFromUtf8(name);
  }
};

// A fresh folder for one test, removed with everything in it afterwards.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  const std::filesystem::path& Path() const { return path_; }
  TTestPath operator/(std::string_view name) const { return path_ / PathFromUtf8(name); }
  // Names in the folder, to show that no temporary file was left behind.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

class TCollectedLines : public TReportLines {
 public:
  void Clear() override { lines.clear(); }
  void Add(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Sets the file layer's test seam for as long as it lives and empties it again however the test
// goes on, so that a failed assertion, which returns early, cannot leave it set for the next case.
class TScopedTransferLimits {
 public:
  explicit TScopedTransferLimits(platform::TTransferLimits limits) {
    platform::SetTransferLimitsForTesting(std::move(limits));
  }
  ~TScopedTransferLimits() { platform::SetTransferLimitsForTesting({}); }
  TScopedTransferLimits(const TScopedTransferLimits&) = delete;
  TScopedTransferLimits& operator=(const TScopedTransferLimits&) = delete;
};
