#include "apps/launcher/services/password_echo_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/password_echo_forms.h"

namespace Gloamvale::Launcher {
namespace {

TEST(PasswordEchoTextTest, NormalisedFormsAreWhatTheWindowDrawsDecodedFoldedAndWithoutPunctuation) {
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
        // Numeric references of any length, with or without their ";".
        {"&#0000000084;&#00000000000000000000114;&#x00000000030;ub", "tr0ub"},
        {"&#84&#114&#x30ub", "tr0ub"},
        // A value past the last character stands for nothing the window draws.
        {"a&#99999999999999999999999;b&#x110000;c&#0;d", "abcd"},
        // Named references of the core set and of accented letters, with or without their ";".
        {"&lt&gt&ampx&quot;y&apos;z", "xyz"},
        {"&Eacute;t&eacute;&szlig;&Ouml;", "t"},
        // JSON and C escapes, a surrogate pair standing for one character.
        {"\\u0054\\u0072\\x30\\x75b \\ud83d\\ude00!", "tr0ub"},
        {"\\u00e9\\u", "u"},
        // Python's and JavaScript's longer forms, and what is none of them.
        {"\\U00000054\\U00000072\\u{30}\\u{000075}b\\U0001F600", "tr0ub"},
        {"\\U0000005\\u{}\\u{1234567}\\u{7", "u0000005uu1234567u7"},
        {"", ""},
    };
    for (const auto& [text, normalised] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Testing::NormaliseForEchoCheck(text), normalised);
    }
}

// The same text as a reader who knows the letters takes it: an accented
// Latin letter, however it is written, counts as its plain letter.
TEST(PasswordEchoTextTest, FoldedFormsReadAccentedLettersAsTheirPlainLetters) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"J\xC3\xB6rg-\xC3\xBCn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9-Pass-42",
         "jorgunicodepass42"},
        {"Stra\xC3\x9F"
         "e \xC5\x92uvre \xC5\x81\xC3\xB3"
         "d\xC5\xBA \xC3\x86r\xC3\xB8 \xC3\x9E\xC3\xB0",
         "strasseoeuvrelodzaerothd"},
        {"&Ouml;&#xf8;\\u00e9%C3%A9\\xe9&AElig;&oelig;&Scaron;&Yuml;", "ooeeeaeoesy"},
        // Letters that are no accented Latin letters, and bytes never drawn, still go.
        {"P\xE2\x80\x8B"
         "a\xC2\xAD"
         "ss \xC3\x97 \xCE\xB1 \xE2\x82\xAC 9",
         "pass9"},
        // A byte that starts no character reads as the Latin-1 letter of its value.
        {"caf\xE9 na\xEFve", "cafenaive"},
        {"Tr0ub4dor&3x", "tr0ub4dor3x"},
    };
    for (const auto& [text, folded] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Testing::FoldedForEchoCheck(text), folded);
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
