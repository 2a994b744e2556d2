/*
 * Checks that the name comes first and the compiled-in texts follow in order, and that an empty
 * name still leaves the leading separator.
 */
#include "core/build_identity.h"

#include <gtest/gtest.h>

namespace Gloamvale::Core {
namespace {

TEST(FormatBuildIdentity, JoinsTheCompiledInTexts) {
    EXPECT_EQ(FormatBuildIdentity("GloamvaleLauncher"),
              "GloamvaleLauncher | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev");
    EXPECT_EQ(FormatBuildIdentity(""), " | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev");
}

}  // namespace
}  // namespace Gloamvale::Core
