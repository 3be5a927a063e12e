#pragma once

// The files the core reads and writes, through the operating system's file calls. Paths are UTF-8;
// failures leave as EInOutError with the system's code mapped onto the codes the program shows.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "firmware/file_identity.h"
#include "firmware/in_out_error.h"

namespace platform {

// An existing file opened for reading only, so a write-protected dump opens too; other programs
// may go on reading and writing it meanwhile.
class TInputFile {
 public:
  explicit TInputFile(const std::string& path);
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  std::uint64_t Size() const;
  // Fills `into` from `offset`, or fails: a file that ends first gives code 100.
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;

  // The identity of the file that is open, whatever name it has by now.
  TFileIdentity Identity() const;

 private:
  friend class TReplacementFile;  // copies from the file inside the system; opens what it replaces
  explicit TInputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// A new file's contents, written to a temporary file in the target's folder and put under the
// target's name only by Commit. Until then whatever stands at the target is untouched, and a
// temporary file that was never committed is removed again. On Linux a symbolic link as
// the target is followed, so the link stays and the file it points to is replaced, and a replaced
// file keeps its permissions, its access list and its other extended attributes (or the write
// fails); where the file system allows, the temporary file has no name at all until Commit. The
// folder the name was found in is held from the start, so that a folder on the way that is renamed
// or replaced (by a link elsewhere) meanwhile cannot move the file out of it. On Windows it keeps
// its attributes. An existing target that may not be written is refused with code 5.
class TReplacementFile {
 public:
  explicit TReplacementFile(const std::string& target);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // Stores all of `bytes` at `offset`, or fails. A write the system takes short goes on with the
  // rest; one that stores nothing at all (a full device) gives code 101.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Stores the pieces back to back from `offset`, gathered into as few system writes as the
  // system allows (one piece may be named several times), with the same failures.
  void WriteAt(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces);
  // Copies `length` bytes of `from`, starting at `fromOffset`, to `offset` inside the system, so
  // that they never pass through this program's memory. Returns how many bytes were copied: all of
  // them, or fewer where the system stopped, because `from` ended or because it cannot copy
  // between these two files here (another file system, an older system, Windows). The caller
  // then reads and writes the rest itself, and those calls say which of the two files failed.
  // Failures that can only be the image's (a full disk, a file-size limit) throw as WriteAt does.
  std::uint64_t CopyFrom(const TInputFile& from, std::uint64_t fromOffset, std::uint64_t offset,
                         std::uint64_t length);

  // Whether a stretch of the file that is never written reads back as zero bytes, as a hole, on
  // the file system the file is on: true only where that file system keeps holes itself (tmpfs,
  // ext2 to ext4, XFS, Btrfs), so a zero fill may be left unwritten there; elsewhere every byte is
  // written, since a FUSE or network file system might fill a gap in its own way.
  bool GapsReadAsZeros() const;

  // Flushes the contents to disk and renames them over the target. With replaceExisting false,
  // anything that has appeared at the target meanwhile is left alone, checked in the same step
  // that places the file, and the commit fails with ETargetExists.
  void Commit(bool replaceExisting = true);

  // The file that stood at the target, its links followed, when this was made: the one Commit
  // replaces. Nothing when the name was free. A caller that must never replace some file checks
  // this rather than the target's name beforehand, which could lead elsewhere by now.
  std::optional<TFileIdentity> Replaces() const { return replaces_; }

  // The file that Commit would replace, as this found it, opened for reading, so that its bytes can
  // be compared; nothing when the name was free or is no regular file (any more). A file that is
  // there but cannot be opened throws its EInOutError (code 32 where another program holds it).
  std::unique_ptr<TInputFile> OpenReplaced() const;
  // Its size, as its file system has it now; nothing when the name was free.
  std::optional<std::uint64_t> ReplacedSize() const;

  // Where the new file could not keep the owner or the group of the file it replaces (Linux).
  std::optional<TOwnershipChange> OwnershipChange() const { return ownership_; }

 private:
  void PlaceWithoutReplacing();
  // Once the file has its name: the file and its folder flushed, and the file closed.
  void FlushName();
  // Called while a failure of a step is being handled: removes the temporary file; where it cannot
  // be removed, throws the failure again with the file named in it.
  void RemoveTemporaryAfter(const EInOutError& failure);

  std::string target_;
  std::string temp_;
  std::intptr_t handle_ = -1;
  std::intptr_t folder_ = -1;  // Linux: the target's folder, held
  std::optional<TFileIdentity> replaces_;
  std::optional<TOwnershipChange> ownership_;
  bool committed_ = false;
};

// A block of memory for file contents, owned. On Linux large blocks are placed so that the system
// can back them with huge pages, since touching two megabytes page by page costs more than reading
// them, and the last large block given back is kept for the next one, so that a batch of dumps
// touches fresh memory only once; at most one such block is kept. On Windows a block is plain heap
// memory.
class TByteBuffer {
 public:
  TByteBuffer() = default;
  explicit TByteBuffer(std::size_t size);

  std::span<std::uint8_t> Bytes() const { return {data_.get(), size_}; }

 private:
  // Every platform's block comes from the C heap (aligned or not), so free() gives it back,
  // unless it is a large block (Capacity bytes) kept for the next one.
  struct TFree {
    std::size_t Capacity;  // value-initialised to 0 by unique_ptr
    void operator()(std::uint8_t* block) const noexcept;
  };
  std::unique_ptr<std::uint8_t, TFree> data_;
  std::size_t size_ = 0;
};

// The code the program shows for one of the system's own error numbers: on Linux the
// Windows system code of the same meaning for an errno value, so that one failure reads the same
// on both systems; on Windows the system's code itself.
int InOutCodeOf(int systemError);

// Test seam: each function gets the number of bytes a single system read or write is about to
// move and returns how many it may move, so that a test can make the system deliver or store
// fewer bytes than asked (0 stands for end of file or a full device). Empty functions: no limit.
// WriteFailure, where set, is asked before each system write of an image; a nonzero system error
// number it returns makes that write fail with it, as a failing device would (Linux layer only).
// A copy inside the system (CopyFrom) is a read and a write at once: all three are asked before
// it, and Copy as well, whose 0 stands for a system that cannot copy between the two files.
// BeforePlacing, where set, is called in Commit once the file is complete and just before it takes
// the target's name, so that a test can put something at the target in that moment; BeforeOpening
// as a TReplacementFile is made, before it looks at the target. PlacingRefused, where set, is
// called with the system's code each time an attempt to give the finished file the target's name
// is refused, before it is tried again or given up (Windows layer only).
struct TTransferLimits {
  std::function<std::size_t(std::size_t wanted)> Read;
  std::function<std::size_t(std::size_t wanted)> Write;
  std::function<int()> WriteFailure = {};
  std::function<std::size_t(std::size_t wanted)> Copy = {};
  std::function<void()> BeforePlacing = {};
  std::function<void()> BeforeOpening = {};
  std::function<void(int error)> PlacingRefused = {};
};
void SetTransferLimitsForTesting(TTransferLimits limits);

}  // namespace platform
