#include "apps/launcher/services/password_echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Gloamvale::Launcher {
namespace {

TEST(PasswordEchoTest, NormalisedFormsAreWhatTheWindowDrawsDecodedFoldedAndWithoutPunctuation) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"S i l v e r  M e a d o w s", "silvermeadows"},
        {"a&lt;b&gt;c&amp;d&quot;e&apos;f&nbsp;g", "abcdefg"},
        {"&#83;&#x69;&#X4C;ver", "silver"},
        {"Silver%20Meadows%21", "silvermeadows"},
        {"&amp;lt;%2541", "a"},  // an escape of an escape is decoded too: "<A"
        // Bytes the window does not draw are not seen: an accented letter,
        // a zero-width space, a soft hyphen, escaped or not.
        {"caf\xC3\xA9 &#233; P\xE2\x80\x8B"
         "a\xC2\xAD"
         "ss&#8203;word",
         "cafpassword"},
        {"&bogus; &#; &#xZZ; %G1 %4", "bogusxzzg14"},  // no escape: only the punctuation goes
        {"", ""},
    };
    for (const auto& [text, normalised] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NormaliseForEchoCheck(text), normalised);
    }
}

// What the window shows of a host's text: each echo of the password gives
// way to the mark, in every spelling the player could read it in; the
// host's own words, and stretches too short to give the password away, stay.
TEST(PasswordEchoTest, OnlyEchoedStretchesAreHidden) {
    struct Row {
        const char* name;
        std::string password;
        std::string text;
        std::string shown;
    };
    const std::string troubadour = "Tr0ub4dor&3x";
    const std::string phrase = "correct horse battery staple";
    const std::vector<Row> rows = {
        // Ordinary reasons stay whole.
        {"a common word of the password", "Password123!", "Password is too common.", "Password is too common."},
        {"the same word in lower case", "Password123!", "This password was found in a data breach; choose another.",
         "This password was found in a data breach; choose another."},
        {"the launcher's own rule", "Password123!", "Password must be 12-128 characters.",
         "Password must be 12-128 characters."},
        {"a year the password holds", "Summer2026!!", "Account is locked until 2026-12-14 10:00 UTC.",
         "Account is locked until 2026-12-14 10:00 UTC."},
        {"a season the password holds", "Summer2026!!", "Summer passwords are weak.", "Summer passwords are weak."},
        {"short stretches across words", phrase, "Too many attempts. Try again in 15 minutes.",
         "Too many attempts. Try again in 15 minutes."},
        {"the passphrase's own words", phrase, "Staple, horse and battery are common words.",
         "Staple, horse and battery are common words."},
        {"a five-byte stretch of a twelve-byte password", troubadour, "Avoid ub4do in it.", "Avoid ub4do in it."},
        {"no password", "", "Password is wrong.", "Password is wrong."},

        // The password, in every spelling the window could draw it in.
        {"as written", troubadour, "Password Tr0ub4dor&3x is wrong", "Password *** is wrong"},
        {"a zero-width space between letters", troubadour, "Password T\xE2\x80\x8Br0ub4dor&3x is wrong",
         "Password *** is wrong"},
        {"a no-break space", troubadour, "Password Tr0ub\xC2\xA0" "4dor&3x is wrong", "Password *** is wrong"},
        {"an accented letter", troubadour, "Password Tr0u\xC3\xA9" "b4dor&3x is wrong", "Password *** is wrong"},
        {"a soft hyphen", troubadour, "Password Tr0ub4d\xC2\xAD" "or&3x is wrong", "Password *** is wrong"},
        {"a zero-width joiner", troubadour, "Password Tr0ub4dor\xE2\x80\x8D&3x is wrong", "Password *** is wrong"},
        {"a zero-width space as an HTML escape", troubadour, "Password Tr0&#8203;ub4dor&amp;3x is wrong",
         "Password *** is wrong"},
        {"spaced out", troubadour, "Password T r 0 u b 4 d o r & 3 x is wrong", "Password *** is wrong"},
        {"upper case", troubadour, "Password TR0UB4DOR&3X is wrong", "Password *** is wrong"},
        {"HTML escapes", troubadour, "Password &#84;r0ub4dor&#x26;3x is wrong", "Password *** is wrong"},
        {"percent escapes", troubadour, "Password Tr0ub4dor%263x is wrong", "Password *** is wrong"},
        {"twice", troubadour, "Seen: Tr0ub4dor&3x, tr0ub4dor&3x.", "Seen: ***, ***."},
        {"half of it", troubadour, "Avoid ub4dor in it.", "Avoid *** in it."},
        {"eight bytes of a long one", phrase, "Avoid horsebat in it.", "Avoid *** in it."},
        {"two of its words together", phrase, "Horse battery is weak.", "*** is weak."},
        {"a word of it with its digits", "Password123!", "Your password1 is too weak.", "Your *** is too weak."},
        {"a word of it spelled out", "Password123!", "P&#97;ssword is too common.", "*** is too common."},
        {"a word of it longer than eight letters", "Gloamvale2026!", "Do not use Gloamvale in it.",
         "Do not use *** in it."},
        {"a short one whole", "Sunshine", "Sunshine is popular.", "*** is popular."},
        // Hiding "b4dor3x" brings "Tr0" and "ub4" together on screen.
        {"a stretch the mark would join", troubadour, "Tr0 b4dor3x ub4 seen.", "*** seen."},
        {"punctuation only", "!@#$%^&()[]", "Seen !@#$%^ before.", "Seen *** before."},
        {"punctuation only, elsewhere", "!@#$%^&()[]", "What?!", "What?!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string shown = HidePasswordEchoes(row.text, row.password);
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(EchoesPassword(row.text, row.password), row.shown != row.text);
        // What is left holds no echo either.
        EXPECT_FALSE(EchoesPassword(shown, row.password)) << shown;
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
