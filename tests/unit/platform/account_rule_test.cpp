#include "platform/account_rule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>

#include "core/unique_fd.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

constexpr uid_t kPat = 1000;  // the player
constexpr uid_t kKim = 1001;  // another account

// A machine with a player "pat", whose private group is 1000, as Debian and Ubuntu make it.
struct Machine {
  std::map<gid_t, int> member_lookups;
  AccountBook book() {
    AccountBook b;
    b.user_name = [](uid_t uid) -> std::optional<std::string> {
      if (uid == kPat) return "pat";
      if (uid == kKim) return "kim";
      return std::nullopt;
    };
    b.group_members = [this](gid_t gid) -> std::optional<std::vector<std::string>> {
      ++member_lookups[gid];
      switch (gid) {
        case 1000:  // pat's private group: pat's primary group, nobody listed
        case 1003:  // kim's private group
          return std::vector<std::string>{};
        case 1001:  // shared with kim
          return std::vector<std::string>{"pat", "kim"};
        case 1002:  // lists only pat
          return std::vector<std::string>{"pat"};
        default:  // unknown to the database
          return std::nullopt;
      }
    };
    b.primary_group_of_another = [](gid_t gid, uid_t except) {
      const std::map<gid_t, uid_t> primary = {{1000, kPat}, {1003, kKim}};
      auto it = primary.find(gid);
      return it != primary.end() && it->second != except;
    };
    return b;
  }
};

TEST(AccountRule, WhoElseCanWrite) {
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool others_can_write;
    bool players_own;
  } cases[] = {
      {"the player's, 0755", kPat, 1000, 0755, false, true},
      {"writable by the player's private group (umask 002)", kPat, 1000, 0775, false, true},
      {"writable by a group the player shares with kim", kPat, 1001, 0775, true, false},
      {"a group shared with kim, not writable by it", kPat, 1001, 0755, false, true},
      {"a group that lists only the player", kPat, 1002, 0775, false, true},
      {"a group that is kim's primary group", kPat, 1003, 0775, true, false},
      {"a group the database does not know", kPat, 4242, 0775, true, false},
      {"writable by everyone", kPat, 1000, 0757, true, false},
      {"sticky and writable by everyone", kPat, 1000, 01777, true, false},
      {"kim's, even read-only", kKim, 1000, 0555, true, false},
      {"root's, 0755", 0, 0, 0755, false, false},
  };
  Machine machine;
  AccountRule rule(kPat, machine.book());
  for (const auto& c : cases) {
    struct stat st {};
    st.st_uid = c.owner;
    st.st_gid = c.group;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(rule.others_can_write(st, -1), c.others_can_write) << c.what;
    EXPECT_EQ(rule.players_own(st, -1), c.players_own) << c.what;
  }
  // Each group is looked up once for the rule's whole task.
  for (const auto& [gid, lookups] : machine.member_lookups) EXPECT_EQ(lookups, 1) << gid;
}

// On this machine, with the system's databases: root (the player in CI) is alone in its group,
// while nogroup is the primary group of nobody and other system accounts.
TEST(AccountRule, TheSystemsGroups) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root to own files for others";
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool players_own;
  } cases[] = {
      {"root's, writable by root's private group", 0, 0, 0775, true},
      {"root's, writable by nogroup", 0, testing::kOtherAccount, 0775, false},
      {"root's, nogroup may only read", 0, testing::kOtherAccount, 0755, true},
      {"nobody's", testing::kOtherAccount, testing::kOtherAccount, 0700, false},
  };
  for (const auto& c : cases) {
    if (!testing::runs_on_this_machine(c.what)) continue;
    TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
    AccountRule rule(0);
    UniqueFd fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(rule.players_own(fd.get()), c.players_own) << c.what;
  }
}

// An access ACL as the kernel takes it: version 2, then (tag, permissions, id) per entry.
std::string acl(std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  std::string out;
  auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (auto [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return out;
}

TEST(AccountRule, AnAclThatLetsAnotherAccountWrite) {
  constexpr std::uint32_t kNoId = 0xffffffff;
  constexpr std::uint16_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10,
                          kOther = 0x20;
  struct Case {
    const char* what;
    std::string value;
    bool others_can_write;
  } cases[] = {
      {"kim may write",
       acl({{kUserObj, 6, kNoId},
            {kUser, 6, kKim},
            {kGroupObj, 4, kNoId},
            {kMask, 6, kNoId},
            {kOther, 4, kNoId}}),
       true},
      {"kim's write masked out",
       acl({{kUserObj, 6, kNoId},
            {kUser, 6, kKim},
            {kGroupObj, 4, kNoId},
            {kMask, 4, kNoId},
            {kOther, 4, kNoId}}),
       false},
      {"the player named",
       acl({{kUserObj, 6, kNoId},
            {kUser, 6, kPat},
            {kGroupObj, 4, kNoId},
            {kMask, 6, kNoId},
            {kOther, 4, kNoId}}),
       false},
      {"a shared group may write",
       acl({{kUserObj, 6, kNoId},
            {kGroupObj, 4, kNoId},
            {kGroup, 6, 1001},
            {kMask, 6, kNoId},
            {kOther, 4, kNoId}}),
       true},
      {"the player's private group may write",
       acl({{kUserObj, 6, kNoId},
            {kGroupObj, 4, kNoId},
            {kGroup, 6, 1000},
            {kMask, 6, kNoId},
            {kOther, 4, kNoId}}),
       false},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to the player";
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "f";
    write_file(file, "x");
    if (::setxattr(file.c_str(), "system.posix_acl_access", c.value.data(), c.value.size(), 0) != 0)
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    ASSERT_EQ(::chown(file.c_str(), kPat, 1000), 0);
    Machine machine;
    AccountRule rule(kPat, machine.book());
    UniqueFd fd(::open(file.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(rule.others_can_write(st, fd.get()), c.others_can_write) << c.what;
  }
}

}  // namespace
}  // namespace ov
