#include "apps/launcher/services/password_echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Gloamvale::Launcher {
namespace {

TEST(PasswordEchoTest, NormalisedFormsDecodeFoldAndDropPunctuation) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"S i l v e r  M e a d o w s", "silvermeadows"},
        {"a&lt;b&gt;c&amp;d&quot;e&apos;f&nbsp;g", "abcdefg"},
        {"&#83;&#x69;&#X4C;ver", "silver"},
        {"Silver%20Meadows%21", "silvermeadows"},
        {"&amp;lt;%2541", "a"},  // an escape of an escape is decoded too: "<A"
        {"caf\xC3\xA9 &#233;", "caf\xC3\xA9\xC3\xA9"},  // other scripts stay as bytes
        {"&bogus; &#; &#xZZ; %G1 %4", "bogusxzzg14"},  // no escape: only the punctuation goes
        {"", ""},
    };
    for (const auto& [text, normalised] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NormaliseForEchoCheck(text), normalised);
    }
}

TEST(PasswordEchoTest, StretchesCompareAsWrittenAndNormalised) {
    struct Row {
        const char* name;
        std::string text;
        std::string password;
        bool echoed;
    };
    const std::vector<Row> rows = {
        {"byte for byte", "it was Tr0ub4dor&3x", "Tr0ub4dor&3x", true},
        {"a stretch across punctuation, as written", "ends with r&3x", "Tr0ub4dor&3x", true},
        {"a stretch after normalising", "Try TR0-U", "Tr0ub4dor&3x", true},
        {"three bytes are not enough", "Avoid ub4 in it.", "Tr0ub4dor&3x", false},
        {"a password of only punctuation, as written", "saw !?!? there", "!?!?", true},
        {"a password of only punctuation, elsewhere", "saw nothing", "!?!?", false},
        // A password that normalises below four bytes counts only whole.
        {"short normalised password, whole", "A-B", "a.b", true},
        {"short normalised password, in part", "a c", "a.b", false},
        {"short password, whole", "ABC is wrong", "abc", true},
        {"short password, in part", "ab is fine", "abc", false},
        {"no password", "anything", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EchoesPassword(row.text, row.password), row.echoed);
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
