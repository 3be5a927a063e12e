#pragma once

// What the file layer tells of a path before anything is read or written there.

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/file_identity.h"

namespace platform {

// Never opens a device: on Windows a reserved name (NUL, CON, aux.bin, COM1, LPT1 ..., in any
// folder, case and extension) and a \\.\ device path are known by the name alone. A path that
// cannot be looked at (a missing folder, no permission) counts as Nothing; writing there fails
// with its own code later.
TPathKind KindOfPath(const std::string& path);

// The size of the file at path after following links, as its file system has it now (not a size a
// FUSE or network mount remembers); nothing where it cannot be looked at.
std::optional<std::uint64_t> SizeOf(const std::string& path);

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

}  // namespace platform
