#include "core/path_output.h"

#include <gtest/gtest.h>

namespace Gloamvale::Core {
namespace {

// Lock refusals, setup's messages and the command runners all quote through
// here: a quote or backslash inside must not end or bend the quoted text.
TEST(FormatQuotedText, QuotesAndEscapesWhatCouldEndTheQuote) {
    struct Case {
        std::string_view text;
        std::string_view quoted;
    } cases[] = {
        {"/home/player/Gloamvale", "\"/home/player/Gloamvale\""},
        {"", "\"\""},
        {"a \"b\" c", "\"a \\\"b\\\" c\""},
        {"C:\\Games", "\"C:\\\\Games\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatQuotedText(c.text), c.quoted);
        EXPECT_EQ(FormatQuotedPath(std::filesystem::path(std::string(c.text))), c.quoted);
    }
}

}  // namespace
}  // namespace Gloamvale::Core
