#pragma once

// Who may open a file on an SMB share, as the server says it in a security descriptor (the
// self-relative form Windows and Samba send, and Linux shows as the attribute system.cifs_acl).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// Whether the descriptor `candidate` grants nobody anything that `reference` does not grant them
// (or everyone). Unsure answers are no: a descriptor that cannot be read, and access lists that
// deny or grant by rules other than plain allowing, unless the two lists are the same.
bool GrantsNoMoreThan(std::span<const std::byte> candidate, std::span<const std::byte> reference);

// The descriptor to give a new file, whose descriptor as the server made it is `fresh`, so that it
// grants no more than the file it replaces (`replaced`), as a local disk would: the new owner gets
// what the old list granted it, the new owning group what the old list granted that group (no
// more than everyone, where it was not named), everyone what everyone had, and anybody else named
// keeps their entry. Only owner, group and everyone when nobody else is named, so that a server
// that keeps Unix permissions keeps them as plain permission bits. A list that denies or grants
// by other rules is given as it is (and the result is judged by GrantsNoMoreThan); nothing when
// either descriptor cannot be read.
std::optional<std::vector<std::byte>> NarrowedAccess(std::span<const std::byte> replaced,
                                                     std::span<const std::byte> fresh);

}  // namespace platform
