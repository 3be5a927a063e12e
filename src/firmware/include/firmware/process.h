#pragma once

// What a program's entry asks of the system before it runs, through the file layer, which keeps
// the system's own types out of the programs.

#include <string>
#include <vector>

// Sets the process up for writing images, once at the start of a program: a file-size limit then
// makes a write fail with a reported error instead of killing the program, and a signal that would
// end it first removes a temporary image file that has a name, then ends it as that signal does.
void PrepareProcessForWriting();

// Gives each closed standard descriptor (input, output, error) a stand-in on which every transfer
// fails, so that no file the program opens takes its number and receives text meant for the
// terminal, and a write of results to a closed output is seen to fail.
void ReserveStandardStreams();

#ifdef _WIN32
// The files a wildcard in the last part of pattern (UTF-16, as the command line came) names, each
// written with the pattern's own folder, in the order of their names as Windows compares them
// (case aside); folders, hidden and system files are left out, as cmd's own commands leave them
// out. None when nothing matches.
std::vector<std::wstring> FilesMatchingPattern(const std::wstring& pattern);
#endif
