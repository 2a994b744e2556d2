/*
 * Checks the lookups and listings against root's entries, id 0, and an id expected to have none.
 * It covers found and not found and the asked flag.
 */
#include "core/os/account_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Gloamvale::Core::Os {
namespace {

// Far above any id the test machines give out.
constexpr uid_t kNoSuchId = 4000000000u;

// Root's entries are in every account database the programs run on.
TEST(AccountLookup, FindsRootAndNothingForAnUnknownId) {
    const UserEntry root = LookUpUser(0);
    EXPECT_TRUE(root.found);
    EXPECT_EQ(root.name, "root");
    EXPECT_EQ(root.home.front(), '/');
    EXPECT_FALSE(LookUpUser(kNoSuchId).found);

    const GroupEntry rootGroup = LookUpGroup(0);
    EXPECT_TRUE(rootGroup.asked);
    EXPECT_TRUE(rootGroup.found);
    EXPECT_EQ(rootGroup.name, "root");
    // An unknown id must come back as a database answer, not as a failed read.
    const GroupEntry unknown = LookUpGroup(kNoSuchId);
    EXPECT_TRUE(unknown.asked) << "no such group is an answer, not a failed read";
    EXPECT_FALSE(unknown.found);
}

TEST(AccountLookup, ListingsFindEveryEntryOfAnId) {
    std::vector<std::string> names;
    ASSERT_TRUE(ListGroupNames(0, names));
    EXPECT_NE(std::find(names.begin(), names.end(), "root"), names.end());
    std::vector<uid_t> users;
    ASSERT_TRUE(ListPrimaryUsers(0, users));
    EXPECT_NE(std::find(users.begin(), users.end(), uid_t{0}), users.end());
    // The listings append, so names is emptied before the unknown id's check.
    names.clear();
    ASSERT_TRUE(ListGroupNames(kNoSuchId, names));
    EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace Gloamvale::Core::Os
