/*
 * Checks that the running test binary resolves to an existing regular file, absolute and named
 * core_tests.
 */
#include "core/os/executable_path.h"

#include <gtest/gtest.h>

namespace Gloamvale::Core::Os {
namespace {

TEST(CurrentExecutablePath, NamesThisTestProgram) {
    const std::filesystem::path self = CurrentExecutablePath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "core_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(self));
}

}  // namespace
}  // namespace Gloamvale::Core::Os
