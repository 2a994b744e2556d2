#include "update/safe_relative_path.h"

#include <gtest/gtest.h>

#include <string>

namespace Gloamvale::Update {
namespace {

TEST(SafeRelativePathTest, Table) {
    using namespace std::string_literals;
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"Packages/gloamvale_client.vdp", true},
        {"..a/b", true},
        {".cache/a.vdp", true},
        {"a b/c d.vdp", true},
        {"a", true},
        {"caf\xc3\xa9/x", true},  // UTF-8 bytes are not control bytes
        {"", false},
        {"/a", false},
        {"a\\b", false},
        {"C:a", false},
        {"C:/a", false},
        {"a//b", false},
        {"a/", false},
        {".", false},
        {"..", false},
        {"./a", false},
        {"a/..", false},
        {"a/../b", false},
        {"a\0b"s, false},  // would be cut short at the system call
        {"a\nb", false},
        {"a\tb", false},
        {"a\x1f", false},
        {"a\x7f", false},
        // Put unencoded into a package URL, these would fetch one file and
        // store another.
        {"Packages/gloamvale_client.vdp#.vdp", false},
        {"Packages/gloamvale_client.vdp?.vdp", false},
        {"Packages/%2e%2e/x.vdp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << '"' << c.path << '"';
    }
}

}  // namespace
}  // namespace Gloamvale::Update
