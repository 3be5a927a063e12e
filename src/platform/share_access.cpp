/*
 * Parses, compares and rebuilds Windows access lists held as raw self-relative descriptors.
 * GrantsNoMoreThan and NarrowedAccess first turn both inputs into a TDescriptor through
 * ReadDescriptor, which checks bounds with TReader before it reads; input that cannot be read
 * gives false or no answer. Lists of plain allowing entries are weighed SID by SID with Granted. A
 * list with another kind of entry is only compared for equality or handed back unchanged.
 * Otherwise NarrowedAccess builds new entries from the old grants, and Written turns them into
 * bytes.
 */
#include "platform/share_access.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
namespace {

constexpr std::uint8_t kAllowed = 0x00;      // ACCESS_ALLOWED_ACE_TYPE
constexpr std::uint8_t kInheritOnly = 0x08;  // applies to what is made inside, not to the file
constexpr std::uint16_t kDaclPresent = 0x0004;

struct TAce {
  std::uint8_t type;
  std::uint8_t flags;
  std::uint32_t mask;
  std::vector<std::byte> sid;

  bool operator==(const TAce&) const = default;
};

// The access list of a descriptor (not present: everyone may do everything) and its owner and
// group; no answer for a descriptor that cannot be read.
struct TDescriptor {
  bool present = false;
  std::vector<TAce> aces;
  std::vector<std::byte> owner, group;
};

class TReader {
 public:
  explicit TReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  bool Has(std::size_t at, std::size_t count) const {
    // The first test keeps the subtraction from wrapping, and no sum is formed that a huge count
    // could overflow.
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  // Little-endian, as the descriptor is sent; the caller has checked the bounds.
  std::uint32_t Number(std::size_t at, std::size_t width) const {
    std::uint32_t value = 0;
    // Goes from the highest byte down, so the bytes 0x14 0x00 give 0x0014, which is 20.
    for (std::size_t i = width; i-- > 0;)
      value = (value << 8) | std::to_integer<std::uint32_t>(bytes_[at + i]);
    return value;
  }
  std::span<const std::byte> Bytes(std::size_t at, std::size_t count) const {
    return bytes_.subspan(at, count);
  }

 private:
  std::span<const std::byte> bytes_;
};

// A SID at `at`: its revision, count of sub-authorities, authority and sub-authorities.
std::optional<std::vector<std::byte>> ReadSid(const TReader& in, std::size_t at) {
  // Offset zero means that no owner or group is named; the empty vector keeps this apart from
  // nullopt, a SID that runs past the end.
  if (at == 0) return std::vector<std::byte>{};
  if (!in.Has(at, 8)) return std::nullopt;
  // Four bytes for each sub-authority follow the eight fixed ones: a count of 1 makes 12 bytes, so
  // the bounds are checked again.
  const std::size_t size = 8 + 4 * in.Number(at + 1, 1);
  if (!in.Has(at, size)) return std::nullopt;
  const auto sid = in.Bytes(at, size);
  return std::vector<std::byte>(sid.begin(), sid.end());
}

std::optional<TDescriptor> ReadDescriptor(std::span<const std::byte> descriptor) {
  const TReader in(descriptor);
  if (!in.Has(0, 20) || in.Number(0, 1) != 1) return std::nullopt;
  const auto owner = ReadSid(in, in.Number(4, 4)), group = ReadSid(in, in.Number(8, 4));
  if (!owner || !group) return std::nullopt;
  TDescriptor read{.present = false, .aces = {}, .owner = *owner, .group = *group};
  const std::uint32_t dacl = in.Number(16, 4);
  // A list flagged as present but at offset zero restricts nobody either, so it reads as not
  // present. A list with no entries is different: it is present and grants nothing.
  if ((in.Number(2, 2) & kDaclPresent) == 0 || dacl == 0) return read;
  if (!in.Has(dacl, 8)) return std::nullopt;
  const std::size_t end = dacl + in.Number(dacl + 2, 2);
  const std::uint32_t count = in.Number(dacl + 4, 2);
  if (!in.Has(dacl, end - dacl)) return std::nullopt;
  read.present = true;
  std::size_t at = dacl + 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 4 > end) return std::nullopt;
    const std::size_t size = in.Number(at + 2, 2);
    // Type, flags, size and mask take 8 bytes; a smaller size would make size - 8 wrap below, and
    // a larger one than is left would reach outside the list.
    if (size < 8 || size > end - at) return std::nullopt;
    TAce ace{.type = static_cast<std::uint8_t>(in.Number(at, 1)),
             .flags = static_cast<std::uint8_t>(in.Number(at + 1, 1)),
             .mask = in.Number(at + 4, 4),
             .sid = {}};
    const auto sid = in.Bytes(at + 8, size - 8);
    ace.sid.assign(sid.begin(), sid.end());
    read.aces.push_back(std::move(ace));
    at += size;
  }
  return read;
}

// S-1-1-0, everyone.
const std::vector<std::byte> kEveryone{std::byte{1}, std::byte{1}, std::byte{0}, std::byte{0},
                                       std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1},
                                       std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}};

bool IsEveryone(const std::vector<std::byte>& sid) { return sid == kEveryone; }

bool Plain(const TAce& ace) { return ace.type == kAllowed; }

// What the list grants sid by allowing entries alone, everyone's grant included.
std::uint32_t Granted(const std::vector<TAce>& aces, const std::vector<std::byte>& sid) {
  // Masks are joined bit by bit: 0x1 for everyone and 0x2 for sid give 0x3, and no matching entry
  // gives 0.
  std::uint32_t granted = 0;
  for (const TAce& ace : aces)
    if ((ace.flags & kInheritOnly) == 0 && (ace.sid == sid || IsEveryone(ace.sid)))
      granted |= ace.mask;
  return granted;
}

}  // namespace

// A self-relative descriptor of an access list alone (no owner, group or audit list).
std::vector<std::byte> Written(const std::vector<TAce>& aces) {
  std::vector<std::byte> bytes;
  const auto put = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::byte>(value >> (8 * i)));
  };
  put(1, 1);                      // revision
  put(0, 1);                      //
  put(0x8000 | kDaclPresent, 2);  // self-relative
  put(0, 4);                      // owner
  put(0, 4);                      // group
  put(0, 4);                      // audit list
  put(20, 4);                     // access list
  std::size_t size = 8;
  // An entry for everyone has a 12-byte SID and takes 20 bytes, so a list of that entry alone is
  // 28 bytes long.
  for (const TAce& ace : aces) size += 8 + ace.sid.size();
  put(2, 1);  // the list's revision
  put(0, 1);
  put(static_cast<std::uint32_t>(size), 2);
  put(static_cast<std::uint32_t>(aces.size()), 2);
  put(0, 2);
  for (const TAce& ace : aces) {
    put(ace.type, 1);
    put(ace.flags, 1);
    put(static_cast<std::uint32_t>(8 + ace.sid.size()), 2);
    put(ace.mask, 4);
    bytes.insert(bytes.end(), ace.sid.begin(), ace.sid.end());
  }
  return bytes;
}

bool GrantsNoMoreThan(std::span<const std::byte> candidate, std::span<const std::byte> reference) {
  const std::optional<TDescriptor> wanted = ReadDescriptor(reference),
                                   got = ReadDescriptor(candidate);
  if (!wanted || !got) return false;
  // This test must come before the next one: a reference without a list allows everything, so even
  // a candidate without a list does not exceed it.
  if (!wanted->present) return true;
  if (!got->present) return false;
  // A denying entry (or an allowing one with conditions) weighs by its place in the list; the
  // sum of grants below says nothing of it.
  if (!std::all_of(got->aces.begin(), got->aces.end(), Plain) ||
      !std::all_of(wanted->aces.begin(), wanted->aces.end(), Plain))
    return got->aces == wanted->aces;
  // Each entry is held against all that the reference grants its SID: where that is 0x3, a mask of
  // 0x2 passes and 0x4 fails.
  return std::all_of(got->aces.begin(), got->aces.end(), [&](const TAce& ace) {
    return (ace.flags & kInheritOnly) != 0 || (ace.mask & ~Granted(wanted->aces, ace.sid)) == 0;
  });
}

std::optional<std::vector<std::byte>> NarrowedAccess(std::span<const std::byte> replaced,
                                                     std::span<const std::byte> fresh) {
  const std::optional<TDescriptor> old = ReadDescriptor(replaced), made = ReadDescriptor(fresh);
  if (!old || !made) return std::nullopt;
  if (!old->present || !std::all_of(old->aces.begin(), old->aces.end(), Plain))
    return std::vector<std::byte>(replaced.begin(), replaced.end());
  std::vector<TAce> aces;
  // Sums the old grants for a SID of the new file, so an owner the old list does not name gets
  // everyone's share and no more.
  const auto grant = [&](const std::vector<std::byte>& sid) {
    aces.push_back({.type = kAllowed, .flags = 0, .mask = Granted(old->aces, sid), .sid = sid});
  };
  if (!made->owner.empty()) grant(made->owner);
  if (!made->group.empty() && made->group != made->owner) grant(made->group);
  for (const TAce& ace : old->aces) {
    // Entries of the new owner, the new group and everyone are summed separately, so copying them
    // would repeat them. Those of the old owner and group are dropped unless the new file has the
    // same ones; other entries keep their mask and flags.
    const bool known = ace.sid == old->owner || ace.sid == old->group || ace.sid == made->owner ||
                       ace.sid == made->group || IsEveryone(ace.sid);
    if (!known && (ace.flags & kInheritOnly) == 0) aces.push_back(ace);
  }
  aces.push_back(
      {.type = kAllowed, .flags = 0, .mask = Granted(old->aces, kEveryone), .sid = kEveryone});
  return Written(aces);
}

}  // namespace platform
