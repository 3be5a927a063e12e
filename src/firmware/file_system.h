#pragma once

// What the programs may ask of a path before they read or write there, and how a program sets
// up its process for writing images. The file layer answers; these calls and types carry no
// system's types, so that the programs need nothing of the file layer's own header.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What makes a file itself rather than one of its names: device and inode on Linux, the
// volume serial number and file index on Windows. Two paths name one file exactly when their
// identities are equal, whatever their spelling, case, links or short names.
struct TFileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  // clang-tidy takes the 0 that sorting compares this result with for a null pointer.
  auto operator<=>(const TFileIdentity&) const = default;  // NOLINT(modernize-use-nullptr)
};

// What stands at a path after following links, as far as writing a file there goes.
// Stream: on Windows, a name whose last part holds a colon (x.bin:s, x.bin::$DATA), which names
// an alternate data stream of a file, or the file's own data, rather than a file of its own.
enum class TPathKind { Nothing, File, Folder, Device, Pipe, Stream, Other };

// Never opens a device: on Windows a reserved name (NUL, CON, aux.bin, COM1, LPT1 ..., in any
// folder, case and extension) and a \\.\ device path are known by the name alone. A path that
// cannot be looked at (a missing folder, no permission) counts as Nothing; writing there fails
// with its own code later.
TPathKind KindOfPath(const std::string& path);

// Whether anything, even a dangling symbolic link, stands at path.
bool PathExists(const std::string& path);

// The identity of the file at path after following links, or nothing when no file stands there
// (a missing name or a dangling link) or when the name is one of Windows' devices (NUL, COM1,
// aux.bin ...), which is never opened. Other failures throw EInOutError.
std::optional<TFileIdentity> IdentityOf(const std::string& path);

// A key for a file name under which the spellings that a case-insensitive file system takes as
// one name fall together: the system's own upper case on Windows; on Linux, where each
// file system has its own rule, a broad lower case of the letters such systems fold.
std::string FoldedName(const std::string& name);

// Whether names first and second, both absent from folder and with equal FoldedName, would be one
// file there once created. Windows compares names without case, always. On Linux the file
// system is asked: a temporary file named after first is made in folder and looked up under a
// name made the same way from second, then removed; where that cannot be done the answer is no,
// and writing into the folder will fail with its own code anyway.
bool NamesAreOneFile(const std::string& folder, const std::string& first,
                     const std::string& second);

// Whether first and second, both existing, name one file although their identities differ: two
// spellings of one name on a file system that folds case and makes up a new inode number for each
// spelling it is asked for (FAT through FUSE), in folders that are one folder by the same rule.
// Asked only where everything else already agrees (device, kind, size, times, folded names); the
// folder is then asked as NamesAreOneFile asks it. Windows' file identities need no such help.
bool SpellingsOfOneFile(const std::string& first, const std::string& second);

// Sets the process up for writing images, once at the start of a program: a file-size limit then
// makes a write fail with a reported error instead of killing the program, and every signal that
// would end it and can be caught (an interrupt, termination, hang-up, quit, broken pipe, timer,
// user, fault or real-time signal) first removes a temporary image file that has a name, then
// ends it as that signal does. Nothing is needed on Windows, where the temporary file goes by
// itself when the program ends.
void PrepareProcessForWriting();

// Gives each closed standard descriptor (input, output, error) a stand-in on which every transfer
// fails, so that no file the program opens takes its number and receives text meant for the
// terminal, and a write of results to a closed output is seen to fail. Nothing to do on Windows.
void ReserveStandardStreams();

}  // namespace platform

// The programs name these as the core's own, without the file layer's namespace.
using platform::FoldedName;
using platform::IdentityOf;
using platform::KindOfPath;
using platform::NamesAreOneFile;
using platform::PathExists;
using platform::PrepareProcessForWriting;
using platform::ReserveStandardStreams;
using platform::SpellingsOfOneFile;
using platform::TFileIdentity;
using platform::TPathKind;

// IdentityOf, or nothing where no identity can be learnt: a path that cannot even be looked at
// fails with its own message when it is read or written.
std::optional<TFileIdentity> KnownIdentityOf(const std::string& path);
