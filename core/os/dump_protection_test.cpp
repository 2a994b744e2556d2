#include "core/os/dump_protection.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Gloamvale::Core::Os {
namespace {

// Run in a child so that the test program itself stays dumpable.
TEST(DumpProtectionTest, TheCallingProcessBecomesNotDumpable) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool before = ::prctl(PR_GET_DUMPABLE) == 1;
        const bool done = DisableCoreDumpsAndForeignTracing();
        const bool after = ::prctl(PR_GET_DUMPABLE) == 0;
        ::_exit(before && done && after ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
