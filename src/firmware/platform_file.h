#pragma once

// The only place that talks to the operating system's file calls. Paths are UTF-8; failures
// leave as EInOutError with the system's code mapped onto the codes the program shows.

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

#include "firmware/in_out_error.h"

namespace platform {

// What makes a file itself rather than one of its names: device and inode on POSIX systems, the
// volume serial number and file index on Windows. Two paths name one file exactly when their
// identities are equal, whatever their spelling, case, links or short names.
struct TFileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  // clang-tidy takes the 0 that sorting compares this result with for a null pointer.
  auto operator<=>(const TFileIdentity&) const = default;  // NOLINT(modernize-use-nullptr)
};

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
  friend class TReplacementFile;  // copies from the file inside the system
  std::intptr_t handle_;
};

// A new file's contents, written to a temporary file in the target's folder and put under the
// target's name only by Commit. Until then whatever stands at the target is untouched, and a
// temporary file that was never committed is removed again. On POSIX systems a symbolic link as
// the target is followed, so the link stays and the file it points to is replaced, and a replaced
// file keeps its permissions, its access list and its other extended attributes (or the write
// fails); where the file system allows, the temporary file has no name at all until Commit. On
// Windows it keeps its attributes. An existing target that may not be written is refused with
// code 5.
class TReplacementFile {
 public:
  explicit TReplacementFile(const std::string& target);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // Stores all of `bytes` at `offset`, or fails: a write the system takes short gives code 101.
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

 private:
  void PlaceWithoutReplacing();

  std::string target_;
  std::string temp_;
  std::intptr_t handle_ = -1;
  bool committed_ = false;
};

// A commit that was not to replace anything found something standing at the target by then:
// code 80 (a file exists) on every system, so that the caller can say so in its own words.
class ETargetExists : public EInOutError {
 public:
  explicit ETargetExists(std::string systemText = {}) : EInOutError(80, std::move(systemText)) {}
};

// A block of memory for file contents, owned. Large blocks are placed so that the system can
// back them with huge pages: touching two megabytes page by page costs more than reading them.
// The last large block given back is kept for the next one, so that a batch of dumps touches
// fresh memory only once; at most one such block is kept.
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

// Whether anything, even a dangling symbolic link, stands at path.
bool PathExists(const std::string& path);

// The identity of the file at path after following links, or nothing when no file stands there
// (a missing name or a dangling link) or when the name is one of Windows' devices (NUL, COM1,
// aux.bin ...), which is never opened. Other failures throw EInOutError.
std::optional<TFileIdentity> IdentityOf(const std::string& path);

// The code the program shows for one of the system's own error numbers: on POSIX systems the
// Windows system code of the same meaning for an errno value, so that one failure reads the same
// on both systems; on Windows the system's code itself.
int InOutCodeOf(int systemError);

// Sets the process up for writing images, once at the start of a program: a file-size limit then
// makes a write fail with a reported error instead of killing the program, and every signal that
// would end it and can be caught (an interrupt, termination, hang-up, quit, broken pipe, timer,
// user, fault or real-time signal) first removes a temporary image file that has a name, then
// ends it as that signal does. Nothing is needed on Windows, where the temporary file goes by
// itself when the program ends.
void PrepareProcessForWriting();

// What stands at a path after following links, as far as writing a file there goes.
// Stream: on Windows, a name whose last part holds a colon (x.bin:s, x.bin::$DATA), which names
// an alternate data stream of a file, or the file's own data, rather than a file of its own.
enum class TPathKind { Nothing, File, Folder, Device, Pipe, Stream, Other };

// Never opens a device: on Windows a reserved name (NUL, CON, aux.bin, COM1, LPT1 ..., in any
// folder, case and extension) and a \\.\ device path are known by the name alone. A path that
// cannot be looked at (a missing folder, no permission) counts as Nothing; writing there fails
// with its own code later.
TPathKind KindOfPath(const std::string& path);

// A key for a file name under which the spellings that a case-insensitive file system takes as
// one name fall together: the system's own upper case on Windows; on POSIX systems, where each
// file system has its own rule, a broad lower case of the letters such systems fold.
std::string FoldedName(const std::string& name);

// Whether names first and second, both absent from folder and with equal FoldedName, would be one
// file there once created. Windows compares names without case, always. On POSIX systems the file
// system is asked: a temporary file named after first is made in folder and looked up under a
// name made the same way from second, then removed; where that cannot be done the answer is no,
// and writing into the folder will fail with its own code anyway.
bool NamesAreOneFile(const std::string& folder, const std::string& first,
                     const std::string& second);

// Gives each closed standard descriptor (input, output, error) a stand-in on which every transfer
// fails, so that no file the program opens takes its number and receives text meant for the
// terminal, and a write of results to a closed output is seen to fail. Nothing to do on Windows.
void ReserveStandardStreams();

// Test seam: each function gets the number of bytes a single system read or write is about to
// move and returns how many it may move, so that a test can make the system deliver or store
// fewer bytes than asked (0 stands for end of file or a full device). Empty functions: no limit.
// WriteFailure, where set, is asked before each system write of an image; a nonzero system error
// number it returns makes that write fail with it, as a failing device would (POSIX layer only).
// A copy inside the system (CopyFrom) is a read and a write at once: all three are asked before
// it, and Copy as well, whose 0 stands for a system that cannot copy between the two files.
// BeforePlacing, where set, is called in Commit once the file is complete and just before it takes
// the target's name, so that a test can put something at the target in that moment.
struct TTransferLimits {
  std::function<std::size_t(std::size_t wanted)> Read;
  std::function<std::size_t(std::size_t wanted)> Write;
  std::function<int()> WriteFailure = {};
  std::function<std::size_t(std::size_t wanted)> Copy = {};
  std::function<void()> BeforePlacing = {};
};
void SetTransferLimitsForTesting(TTransferLimits limits);

}  // namespace platform
