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

// What the file system says of two names in one folder.
struct TNameMatch {
  bool One = false;
  // Where the file system could not be asked, the system's words for why; One is then true, since
  // writing two files into what may be one would lose the first.
  std::string Unsure;
};

// Whether names first and second, with equal FoldedName or not, are or would be one file in
// folder. Windows compares names without case, always. On Linux the file system is asked: a new
// hidden folder is made in folder, a file named first made in it and looked up under second, and
// both removed again; so the names keep their own length and the file system folds them by its
// own rule. Where that cannot be done, the answer is "one", and Unsure says why; where the folder
// would not let the probe be removed again (append-only, immutable), it is not made and the answer
// is no: writing into such a folder is refused anyway.
TNameMatch NamesAreOneFile(const std::string& folder, const std::string& first,
                           const std::string& second);

// How the file at path looks from outside, after following links; nothing where it cannot be
// looked at, and always nothing on Windows, whose identities need no such help.
std::optional<TFileLook> LookOf(const std::string& path);

// Whether first and second, both existing, name one file although their identities differ: two
// spellings of one name on a file system that folds case and makes up a new inode number for each
// spelling it is asked for (FAT through FUSE), in folders that are one folder by the same rule.
// Asked only where everything else already agrees (device, kind, size, times, folded names); the
// folder is then asked as NamesAreOneFile asks it. Windows' file identities need no such help.
bool SpellingsOfOneFile(const std::string& first, const std::string& second);

}  // namespace platform
