#pragma once

// How the file layer sets up a program's process, once at its start.

#include <string>
#include <vector>

namespace platform {

// Sets the process up for writing images: a file-size limit then makes a write fail with a
// reported error instead of killing the program, and every signal that would end it and can be
// caught (an interrupt, termination, hang-up, quit, broken pipe, timer, user, fault or real-time
// signal) first removes a temporary image file that has a name, then ends it as that signal does.
// Nothing is needed on Windows, where the temporary file goes by itself when the program ends.
void PrepareProcessForWriting();

// Gives each closed standard descriptor (input, output, error) a stand-in on which every transfer
// fails, so that no file the program opens takes its number and receives text meant for the
// terminal, and a write of results to a closed output is seen to fail. Nothing to do on Windows.
void ReserveStandardStreams();

#ifdef _WIN32
// The files a wildcard in the last part of pattern (UTF-16, as the command line came) names, each
// written with the pattern's own folder, in the order of their names as Windows compares them
// (case aside). Folders, hidden and system files are left out, as cmd's own commands leave them
// out. None when nothing matches.
std::vector<std::wstring> FilesMatchingPattern(const std::wstring& pattern);
#endif

}  // namespace platform
