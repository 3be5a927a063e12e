/*
 * Passes the programs' questions about paths, and their process setup, straight on to the platform
 * layer, keeping no state of its own. Only KnownIdentityOf adds behaviour, turning a failed lookup
 * into an empty answer.
 */
#include "firmware/file_system.h"

#include "firmware/in_out_error.h"
#include "platform/paths.h"
#include "platform/process.h"

TPathKind KindOfPath(const std::string& path) { return platform::KindOfPath(path); }

bool PathExists(const std::string& path) { return platform::PathExists(path); }

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
  return platform::IdentityOf(path);
}

std::optional<TFileIdentity> KnownIdentityOf(const std::string& path) {
  try {
    return platform::IdentityOf(path);
  } catch (const EInOutError&) {
    // Empty therefore means either that no file stands there or that the lookup failed. A caller
    // that must tell these apart needs IdentityOf, which lets the exception through.
    return std::nullopt;
  }
}

std::string FoldedName(const std::string& name) { return platform::FoldedName(name); }

bool NamesAreOneFile(const std::string& folder, const std::string& first,
                     const std::string& second) {
  return platform::NamesAreOneFile(folder, first, second);
}

bool SpellingsOfOneFile(const std::string& first, const std::string& second) {
  return platform::SpellingsOfOneFile(first, second);
}

void PrepareProcessForWriting() { platform::PrepareProcessForWriting(); }

void ReserveStandardStreams() { platform::ReserveStandardStreams(); }

#ifdef _WIN32
std::vector<std::wstring> FilesMatchingPattern(const std::wstring& pattern) {
  return platform::FilesMatchingPattern(pattern);
}
#endif
