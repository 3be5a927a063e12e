#include "firmware/file_system.h"

#include "firmware/in_out_error.h"

std::optional<TFileIdentity> KnownIdentityOf(const std::string& path) {
  try {
    return IdentityOf(path);
  } catch (const EInOutError&) {
    return std::nullopt;
  }
}
