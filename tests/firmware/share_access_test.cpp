// Whether a new file on an SMB share would be open to more people than the file it replaces, told
// from the two security descriptors the server sends.

#include "platform/share_access.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::byte> FromHex(const std::string& hex) {
  std::vector<std::byte> bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(static_cast<std::byte>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

// As Samba 4.17 sent them for files of user ws (uid 1000) on a share of Debian 12 (two servers,
// each with its own domain): a replaced file, -rw-r----- ws:root (ws may read and write, the group
// root may read, everyone nothing) ...
const std::string kReplaced =
    "01000490140000003000000000000000400000000105000000000005150000000477712337abe018784a8294"
    "e8030000010200000000001602000000000000000200580003000000000024009f0112000105000000000005"
    "150000000477712337abe018784a8294e8030000000018008900120001020000000000160200000000000000"
    "0000140000000000010100000000000100000000";
// ... and a new file as that server makes it (create mask 0744: everyone may read).
const std::string kServersDefault =
    "01000490140000003000000000000000400000000105000000000005150000000477712337abe018784a8294"
    "e8030000010200000000001602000000e8030000020058000300000000002400ff011e000105000000000005"
    "150000000477712337abe018784a8294e80300000000180089001200010200000000001602000000e8030000"
    "0000140089001200010100000000000100000000";
// The other server's replaced file, and a new file (group ws) given its list, read back: the same
// grants, with the new group and a repeated owner's entry that the server added.
const std::string kReplacedThere =
    "010004901400000030000000000000004000000001050000000000051500000051fee641a5b96f42a8615a9f"
    "e8030000010200000000001602000000000000000200580003000000000024009f0112000105000000000005"
    "1500000051fee641a5b96f42a8615a9fe8030000000018008900120001020000000000160200000000000000"
    "0000140000000000010100000000000100000000";
const std::string kCarriedOver =
    "010004901400000030000000000000004000000001050000000000051500000051fee641a5b96f42a8615a9f"
    "e8030000010200000000001602000000e80300000200ac0006000000000024009f0112000105000000000005"
    "1500000051fee641a5b96f42a8615a9fe80300000000180000000000010200000000001602000000e8030000"
    "0000180000000000010200000000001602000000e80300000000180089001200010200000000001602000000"
    "00000000000024009f01120001050000000000051500000051fee641a5b96f42a8615a9fe803000000001400"
    "00000000010100000000000100000000";

// A descriptor written out by hand: a header, the access list, then the owner and the group where
// given (authority, then sub-authorities).
using TSid = std::vector<std::uint32_t>;
struct TEntry {
  std::uint8_t type;  // 0 allows, 1 denies
  std::uint8_t flags;
  std::uint32_t mask;
  TSid sid;
};
void Put(std::vector<std::byte>& to, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) to.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}
std::vector<std::byte> Sid(const TSid& sid) {
  std::vector<std::byte> bytes;
  Put(bytes, 1, 1);  // revision
  Put(bytes, static_cast<std::uint32_t>(sid.size() - 1), 1);
  for (int i = 0; i < 5; ++i) Put(bytes, 0, 1);  // the authority, big-endian in 6 bytes
  Put(bytes, sid[0], 1);
  for (std::size_t i = 1; i < sid.size(); ++i) Put(bytes, sid[i], 4);
  return bytes;
}
std::vector<std::byte> Descriptor(const std::vector<TEntry>& entries, const TSid& owner = {},
                                  const TSid& group = {}) {
  std::vector<std::byte> aces;
  for (const TEntry& entry : entries) {
    const std::vector<std::byte> sid = Sid(entry.sid);
    Put(aces, entry.type, 1);
    Put(aces, entry.flags, 1);
    Put(aces, static_cast<std::uint32_t>(8 + sid.size()), 2);
    Put(aces, entry.mask, 4);
    aces.insert(aces.end(), sid.begin(), sid.end());
  }
  const auto listEnd = static_cast<std::uint32_t>(20 + 8 + aces.size());
  const std::vector<std::byte> ownerSid = owner.empty() ? std::vector<std::byte>{} : Sid(owner);
  const std::vector<std::byte> groupSid = group.empty() ? std::vector<std::byte>{} : Sid(group);
  std::vector<std::byte> bytes;
  Put(bytes, 1, 1);
  Put(bytes, 0, 1);
  Put(bytes, 0x8004, 2);  // self-relative, with an access list
  Put(bytes, owner.empty() ? 0 : listEnd, 4);
  Put(bytes, group.empty() ? 0 : listEnd + static_cast<std::uint32_t>(ownerSid.size()), 4);
  Put(bytes, 0, 4);
  Put(bytes, 20, 4);
  Put(bytes, 2, 1);
  Put(bytes, 0, 1);
  Put(bytes, static_cast<std::uint32_t>(8 + aces.size()), 2);
  Put(bytes, static_cast<std::uint32_t>(entries.size()), 2);
  Put(bytes, 0, 2);
  bytes.insert(bytes.end(), aces.begin(), aces.end());
  bytes.insert(bytes.end(), ownerSid.begin(), ownerSid.end());
  bytes.insert(bytes.end(), groupSid.begin(), groupSid.end());
  return bytes;
}

const TSid kEveryone{1, 0}, kUser{22, 1, 1000}, kGroup{22, 2, 0}, kUsersGroup{22, 2, 1000},
    kOther{22, 1, 1001}, kOtherUser{22, 1, 1002};
constexpr std::uint32_t kRead = 0x120089, kReadWrite = 0x12019f;

}  // namespace

TEST(ShareAccess, WhatTheServerSentIsJudgedByWhoGetsWhat) {
  const auto replaced = FromHex(kReplaced), fresh = FromHex(kServersDefault);
  EXPECT_TRUE(platform::GrantsNoMoreThan(replaced, replaced));
  EXPECT_TRUE(platform::GrantsNoMoreThan(FromHex(kCarriedOver), FromHex(kReplacedThere)));
  EXPECT_FALSE(platform::GrantsNoMoreThan(fresh, replaced)) << "everyone may read the new file";
  EXPECT_TRUE(platform::GrantsNoMoreThan(replaced, fresh));
}

TEST(ShareAccess, GrantsAreComparedPersonByPerson) {
  const auto base = Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kGroup}});
  const struct {
    const char* what;
    std::vector<std::byte> candidate;
    bool noMore;
  } cases[] = {
      {"fewer rights", Descriptor({{0, 0, kRead, kUser}}), true},
      {"the same in another order", Descriptor({{0, 0, kRead, kGroup}, {0, 0, kReadWrite, kUser}}),
       true},
      {"the group may write", Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kReadWrite, kGroup}}),
       false},
      {"another user may read", Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kOther}}),
       false},
      {"everyone may read", Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kEveryone}}),
       false},
      {"a grant for what is made inside only",
       Descriptor({{0, 0, kReadWrite, kUser}, {0, 0x08, 0x1f01ff, kEveryone}}), true},
      {"no access list at all: everyone may do anything",
       FromHex("0100048000000000000000000000000000000000"), false},
      {"cut short", std::vector<std::byte>(base.begin(), base.end() - 3), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::GrantsNoMoreThan(c.candidate, base), c.noMore) << c.what;

  // What everyone was granted, anyone may be granted.
  const auto open = Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kEveryone}});
  EXPECT_TRUE(platform::GrantsNoMoreThan(
      Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kOther}}), open));
  EXPECT_TRUE(platform::GrantsNoMoreThan(Descriptor({{0, 0, kRead, kUser}}),
                                         FromHex("0100048000000000000000000000000000000000")));
}

// A denying entry weighs by its place in the list: only the same list is known to grant no more.
TEST(ShareAccess, ListsThatDenyMustStayAsTheyAre) {
  const auto denying = Descriptor({{1, 0, kRead, kOther}, {0, 0, kRead, kEveryone}});
  EXPECT_TRUE(platform::GrantsNoMoreThan(denying, denying));
  EXPECT_FALSE(platform::GrantsNoMoreThan(Descriptor({{0, 0, kRead, kEveryone}}), denying));
  EXPECT_FALSE(platform::GrantsNoMoreThan(
      Descriptor({{0, 0, kRead, kEveryone}, {1, 0, kRead, kOther}}), denying));
}

// The new file gets what a local disk would give it: its owner and group what the old list
// granted them, everyone what everyone had, and the people named there their entries.
TEST(ShareAccess, TheNewFileGetsTheOldGrantsUnderItsOwnOwnerAndGroup) {
  const auto madeByServer =
      Descriptor({{0, 0, 0x1f01ff, kUser}, {0, 0, kRead, kUsersGroup}, {0, 0, kRead, kEveryone}},
                 kUser, kUsersGroup);
  const struct {
    const char* what;
    std::vector<std::byte> replaced;
    std::vector<std::byte> narrowed;
  } cases[] = {
      {"the same owner and group",
       Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kUsersGroup}, {0, 0, 0, kEveryone}},
                  kUser, kUsersGroup),
       Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kUsersGroup}, {0, 0, 0, kEveryone}})},
      {"another group, whose members were others",
       Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kGroup}, {0, 0, 0, kEveryone}}, kUser,
                  kGroup),
       Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, 0, kUsersGroup}, {0, 0, 0, kEveryone}})},
      {"another owner; the user was granted by name",
       Descriptor({{0, 0, kReadWrite, kOtherUser}, {0, 0, kRead, kUser}, {0, 0, kRead, kEveryone}},
                  kOtherUser, kUsersGroup),
       Descriptor({{0, 0, kRead, kUser}, {0, 0, kRead, kUsersGroup}, {0, 0, kRead, kEveryone}})},
      {"someone else named",
       Descriptor({{0, 0, kReadWrite, kUser}, {0, 0, kRead, kOther}, {0, 0, 0, kEveryone}}, kUser,
                  kUsersGroup),
       Descriptor({{0, 0, kReadWrite, kUser},
                   {0, 0, 0, kUsersGroup},
                   {0, 0, kRead, kOther},
                   {0, 0, 0, kEveryone}})},
  };
  for (const auto& c : cases) {
    const auto narrowed = platform::NarrowedAccess(c.replaced, madeByServer);
    ASSERT_TRUE(narrowed.has_value()) << c.what;
    EXPECT_EQ(*narrowed, c.narrowed) << c.what;
    EXPECT_TRUE(platform::GrantsNoMoreThan(*narrowed, c.replaced)) << c.what;
  }

  // A list that denies is given as it is; a descriptor that cannot be read gives nothing.
  const auto denying =
      Descriptor({{1, 0, kRead, kOther}, {0, 0, kRead, kEveryone}}, kUser, kUsersGroup);
  EXPECT_EQ(platform::NarrowedAccess(denying, madeByServer), denying);
  EXPECT_FALSE(platform::NarrowedAccess(
                   std::vector<std::byte>(denying.begin(), denying.begin() + 10), madeByServer)
                   .has_value());
}
