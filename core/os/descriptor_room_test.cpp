#include "core/os/descriptor_room.h"

#include <gtest/gtest.h>

namespace Gloamvale::Core::Os {
namespace {

rlim_t SoftLimit() {
    struct rlimit limit {};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    return limit.rlim_cur;
}

// A low soft limit is raised for the room asked, never above the hard
// limit, and put back once the room goes; one that allows it stays.
TEST(DescriptorRoomTest, RaisesTheSoftLimitForItsLifeWithinTheHardLimit) {
    struct rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < kUsualDescriptors + 2048) {
        GTEST_SKIP() << "the hard limit here leaves no room to raise";
    }
    struct rlimit low = original;
    low.rlim_cur = kUsualDescriptors + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        const DescriptorRoom room(1024);
        EXPECT_TRUE(room.enough());
        EXPECT_EQ(SoftLimit(), kUsualDescriptors + 1024);
    }
    EXPECT_EQ(SoftLimit(), kUsualDescriptors + 64) << "put back";
    {
        const DescriptorRoom room(10);
        EXPECT_TRUE(room.enough());
        EXPECT_EQ(SoftLimit(), kUsualDescriptors + 64) << "enough already";
    }
    if (original.rlim_max != RLIM_INFINITY) {
        const DescriptorRoom room(original.rlim_max);
        EXPECT_FALSE(room.enough());
        EXPECT_EQ(SoftLimit(), original.rlim_max) << "as far as the hard limit goes";
    }
    EXPECT_EQ(SoftLimit(), kUsualDescriptors + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
