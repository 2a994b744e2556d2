/*
 * Tests the two command-line text functions. ParseWindowsArguments models the Windows parser so
 * that a round trip can join quoted arguments with blanks and expect the same list back, while
 * table tests pin the exact quoted forms and which UTF-8 inputs Utf8ToWide refuses; there an empty
 * expected result means refused.
 */
#include "handoff/command_line_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Gloamvale::Handoff {
namespace {

// The Windows command-line parser's rules for the arguments after the program
// name: 2n backslashes and a quote give n backslashes and toggle quoting,
// 2n+1 backslashes and a quote give n backslashes and a literal quote, other
// backslashes are literal, and blanks outside quotes separate arguments.
std::vector<std::u16string> ParseWindowsArguments(std::u16string_view line) {
    std::vector<std::u16string> arguments;
    std::size_t i = 0;
    // One argument per pass; blanks after the last argument end the loop without adding an empty
    // one.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        std::u16string argument;
        bool quoted = false;
        // A blank or tab ends the argument only outside quotes.
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            std::size_t backslashes = 0;
            // The run is counted first because its meaning depends on whether a quote follows it.
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                // Three backslashes and a quote give one backslash and a literal quote; two and a
                // quote give one backslash and toggle quoting.
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument.push_back(u'"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument.push_back(u'"');  // a doubled quote inside quotes
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                // Without a following quote every backslash in the run is literal.
                argument.append(backslashes, u'\\');
                // The character after the run may be a blank that ends the argument; it is left
                // for the outer loop to skip.
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
                    argument.push_back(line[i]);
                    ++i;
                }
            }
        }
        // An argument written as two quotes is pushed as an empty string, so empty arguments
        // survive the round trip.
        arguments.push_back(argument);
    }
    return arguments;
}

TEST(QuoteWindowsArgument, QuotesEveryArgumentAndEscapesOnlyWhatTheParserNeeds) {
    struct Case {
        std::u16string text;
        std::u16string quoted;
    };
    // The trailing-backslash cases show the run doubled only because the closing quote follows;
    // the UNC case keeps its leading backslashes as they are, since no quote follows them.
    const Case cases[] = {
        {u"", u"\"\""},
        {u"plain", u"\"plain\""},
        {u"two words", u"\"two words\""},
        {u"C:\\Games\\", u"\"C:\\Games\\\\\""},
        {u"C:\\Games\\\\", u"\"C:\\Games\\\\\\\\\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"a\\\\\"b", u"\"a\\\\\\\\\\\"b\""},
        {u"\\\\server\\share", u"\"\\\\server\\share\""},
        {u"Grüße 🎮", u"\"Grüße 🎮\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteWindowsArgument(c.text), c.quoted);
    }
}

TEST(QuoteWindowsArgument, TheWindowsParserGivesEveryArgumentBackUnchanged) {
    // Empty arguments, a lone quote, mixed backslash-and-quote runs, a tab and a trailing
    // backslash each stress one rule of the parser.
    const std::vector<std::u16string> arguments = {
        u"", u"plain", u"two words", u"C:\\Program Files\\Gloamvale\\", u"\"", u"\\\"", u"\\\\\"\\\\",
        u"tab\there", u"end\\", u"\"quoted\"", u"", u"ünïcödé ✓",
    };
    std::u16string line;
    for (const std::u16string& argument : arguments) {
        line += QuoteWindowsArgument(argument);
        // Every argument, the last included, is followed by a blank, which the parser must treat
        // as a separator only.
        line += u' ';
    }
    EXPECT_EQ(ParseWindowsArguments(line), arguments);
}

TEST(Utf8ToWide, ConvertsValidUtf8AndRefusesEverythingElse) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string wide;  // empty: refused
    };
    // An empty expected text marks a refusal, so the only valid input expected to give empty is
    // the empty text itself.
    const Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "GloamvaleClient.exe --play-mp", u"GloamvaleClient.exe --play-mp"},
        {"two-byte", "Gr\xC3\xBC\xC3\x9F" "e", u"Grüße"},
        {"three-byte", "\xE2\x82\xAC", u"€"},
        {"four-byte as a surrogate pair", "\xF0\x9F\x8E\xAE", u"\xD83C\xDFAE"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"U+FFFF", "\xEF\xBF\xBF", u"\xFFFF"},
        {"NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"stray continuation byte", "\x80", u""},
        {"overlong slash", "\xC0\xAF", u""},
        {"overlong three-byte", "\xE0\x80\xAF", u""},
        {"overlong four-byte", "\xF0\x82\x82\xAC", u""},
        {"surrogate code point", "\xED\xA0\x80", u""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u""},
        {"lead byte F5", "\xF5\x80\x80\x80", u""},
        {"byte FF", "ok\xFF", u""},
        {"cut off at the end", "abc\xE2\x82", u""},
        {"ASCII where a continuation belongs", "\xC3(", u""},
        {"Latin-1 text", "caf\xE9", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
    }
}

}  // namespace
}  // namespace Gloamvale::Handoff
