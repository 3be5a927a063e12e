/*
 * Gives tests repeatable bytes, whole-file reads and writes that throw on failure, and a scratch
 * folder that lives as long as its object.
 */
#include "test_files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

// The standard fixes the sequence of mt19937, so one size and seed give the same bytes on every
// platform.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + Utf8FromPath(path));
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + Utf8FromPath(path));
}

Bytes ReadAll(const std::string& path) { return ReadAll(PathFromUtf8(path)); }

void WriteAll(const std::string& path, const Bytes& bytes) { WriteAll(PathFromUtf8(path), bytes); }

TScratchFolder::TScratchFolder() {
#ifdef _WIN32
  std::random_device random;
  // create_directory returns false for a name already taken, and the loop then draws another
  // number.
  do {
    path_ = fs::temp_directory_path() / ("ktr-test-" + std::to_string(random()));
  } while (!fs::create_directory(path_));
#else
  // mkdtemp writes the name it chose over the X's, hence the string's own buffer.
  std::string pattern = (fs::temp_directory_path() / "ktr-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TScratchFolder::~TScratchFolder() {
  std::error_code ignored;
#ifdef _WIN32
  // Windows deletes no read-only file, and some tests leave one behind.
  std::error_code walk;
  for (fs::recursive_directory_iterator entry(path_, walk), end; !walk && entry != end;
       entry.increment(walk))
    fs::permissions(entry->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
#endif
  // A test may have taken the folder's write permission away, and without it no entry could be
  // removed. Errors are dropped because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TScratchFolder::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // The iterator's order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
