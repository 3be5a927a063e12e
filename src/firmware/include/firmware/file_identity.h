#pragma once

// The words the core and its file layer share for what stands at a path.

#include <compare>
#include <cstdint>
#include <string>

// What makes a file itself rather than one of its names: device and inode on Linux, the
// volume serial number and file index on Windows. Two paths name one file exactly when their
// identities are equal, whatever their spelling, case, links or short names.
struct TFileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  // clang-tidy takes the 0 that sorting compares this result with for a null pointer.
  auto operator<=>(const TFileIdentity&) const = default;  // NOLINT(modernize-use-nullptr)
};

// How a file looks from outside: two names that look alike may be one file even where their
// identities differ (FAT through FUSE makes up an inode number for each name).
struct TFileLook {
  std::uint64_t Volume = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;
  auto operator<=>(const TFileLook&) const = default;  // NOLINT(modernize-use-nullptr)
};

// What stands at a path after following links, as far as writing a file there goes.
// Stream: on Windows, a name whose last part holds a colon (x.bin:s, x.bin::$DATA), which names
// an alternate data stream of a file, or the file's own data, rather than a file of its own.
enum class TPathKind { Nothing, File, Folder, Device, Pipe, Stream, Other };

// Where a replaced file's owner or group could not be kept (on Linux only the administrator may
// give a file away, and only a member may give it a group): "user:group" before and after, and
// whether the new group and others were given no more than others had.
struct TOwnershipChange {
  std::string Before;
  std::string After;
  bool Narrowed = false;
};
