#pragma once

// Windows only: the form in which the file layer hands a path to the system.

#include <string>

namespace platform {

// The path made absolute and normal as Windows itself reads it (relative to the current folder,
// "Z:name" to drive Z's, "/" as "\", "." and ".." resolved, trailing dots and spaces dropped),
// then written in the extended-length syntax, "\\?\C:\…" or "\\?\UNC\server\share\…", to which
// no length limit applies. A path that already begins with "\\?\" or names a device ("\\.\…",
// and "NUL" or "COM1", which Windows turns into one) is passed on as it is; an empty path stays
// empty. A path that is not UTF-8 fails with code 123.
std::wstring SystemPath(const std::string& path);

}  // namespace platform
