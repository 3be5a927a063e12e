#pragma once

// What the programs may ask of a path before they read or write there, and how a program sets
// up its process for writing images. The file layer answers; these calls and types carry no
// system's types, so that the programs need nothing of the file layer.

#include <optional>
#include <string>
#include <vector>

#include "firmware/file_identity.h"

// Never opens a device: on Windows a reserved name (NUL, CON, aux.bin, COM1, LPT1 ..., in any
// folder, case and extension) and a \\.\ device path are known by the name alone. A path that
// cannot be looked at (a missing folder, no permission) counts as Nothing.
TPathKind KindOfPath(const std::string& path);

// Whether anything, even a dangling symbolic link, stands at path.
bool PathExists(const std::string& path);

// The identity of the file at path after following links, or nothing when no file stands there
// or when the name is one of Windows' devices, which is never opened. Other failures throw
// EInOutError.
std::optional<TFileIdentity> IdentityOf(const std::string& path);

// IdentityOf, or nothing where no identity can be learnt: a path that cannot even be looked at
// fails with its own message when it is read or written.
std::optional<TFileIdentity> KnownIdentityOf(const std::string& path);

// A key for a file name under which the spellings that a case-insensitive file system takes as
// one name fall together.
std::string FoldedName(const std::string& name);

// Whether names first and second, both absent from folder and with equal FoldedName, would be one
// file there once created.
bool NamesAreOneFile(const std::string& folder, const std::string& first,
                     const std::string& second);

// Whether first and second, both existing, name one file although their identities differ (two
// spellings of one name on a case-folding file system that makes up identities per spelling).
bool SpellingsOfOneFile(const std::string& first, const std::string& second);

// Sets the process up for writing images, once at the start of a program: a file-size limit then
// makes a write fail with a reported error, and a signal that ends the program first removes a
// temporary image file that has a name.
void PrepareProcessForWriting();

// Gives each closed standard descriptor a stand-in on which every transfer fails, so that no file
// the program opens takes its number.
void ReserveStandardStreams();

#ifdef _WIN32
// The files a wildcard in the last part of pattern (UTF-16, as the command line came) names, each
// written with the pattern's own folder, in the order of their names as Windows compares them
// (case aside); folders, hidden and system files are left out, as cmd's own commands leave them
// out. None when nothing matches.
std::vector<std::wstring> FilesMatchingPattern(const std::wstring& pattern);
#endif
