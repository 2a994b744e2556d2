/*
 * A table-driven test of HidePasswordEchoes. Each row pairs a password with a text a host might
 * send and the exact text the window should show. The loop checks that output and then feeds it
 * back through HidePasswordEchoes, so every row also checks that the output holds no echo. The
 * rows cover ordinary reasons that must stay, then the password in each spelling the window could
 * draw it in, then character references and escapes, and last accented letters, including accented
 * words of the host's own.
 */
#include "apps/launcher/services/password_echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Gloamvale::Launcher {
namespace {

// What the window shows of a host's text: each echo of the password gives
// way to the mark, in every spelling the player could read it in; the
// host's own words, and stretches too short to give the password away, stay.
TEST(PasswordEchoTest, OnlyEchoedStretchesAreHidden) {
    // One case of the table. The name only labels failures, through SCOPED_TRACE in the loop.
    struct Row {
        const char* name;
        // May be empty, as in the "no password" row, where the text must come back unchanged.
        std::string password;
        std::string text;
        // Compared byte for byte, so a row also pins that everything outside an echo survives
        // unchanged: accented host words, and references the host meant literally such as "&amp;"
        // in an ordinary reason.
        std::string shown;
    };
    // Twelve bytes, so half its length is six. "ub4dor" (six bytes) is an echo and is hidden.
    // "ub4do" (five bytes) stays, being under half and not the whole password.
    const std::string troubadour = "Tr0ub4dor&3x";
    // Twenty-eight bytes, so half would be fourteen, but eight bytes always suffice: "horsebat" is
    // hidden. Its single words ("staple", "horse", "battery") are each one plain word of at most
    // eight letters, so they stay as the host's own words.
    const std::string phrase = "correct horse battery staple";
    // Seven letters between "<", ">" and "&". The echo here only appears once the named references
    // for those marks are decoded, with or without their ";".
    const std::string angles = "v>p>m<m<p&v&r<";
    // Five letters, so the blanks and punctuation between them do not take part in the comparison,
    // yet the whole spaced-out run with its references must still be hidden.
    const std::string ampersand = "T & Z < C > Q & R";
    // Only three letters, fewer than four, so the header's rule keeps its punctuation in the
    // comparison. The trailing ">>>>" must match the four "&gt;" references too.
    const std::string fewLetters = "T & Z < C >>>>";
    // The literal is split wherever a hex escape would otherwise run into a following hex digit
    // ("c", "d"), since a C++ "\x" escape takes every hex digit after it. As bytes it reads J, ö,
    // r, g, "-", ü, n, ï, c, ø, d, é, then "-Pass-42".
    const std::string accented = "J\xC3\xB6rg-\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9-Pass-42";
    // Rows grouped by what they show. Each hidden echo becomes one "***", taking with it whatever
    // lay between its letters (zero-width characters, blanks, references).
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
        {"a no-break space", troubadour,
         "Password Tr0ub\xC2\xA0"
         "4dor&3x is wrong",
         "Password *** is wrong"},
        {"an accented letter", troubadour,
         "Password Tr0u\xC3\xA9"
         "b4dor&3x is wrong",
         "Password *** is wrong"},
        {"a soft hyphen", troubadour,
         "Password Tr0ub4d\xC2\xAD"
         "or&3x is wrong",
         "Password *** is wrong"},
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

        // Every way a host may write a character: named references...
        {"named references", angles, "Password v&gt;p&gt;m&lt;m&lt;p&amp;v&amp;r&lt; is wrong",
         "Password *** is wrong"},
        {"named references between blanks", ampersand, "Password T &amp; Z &lt; C &gt; Q &amp; R is wrong",
         "Password *** is wrong"},
        {"the password's punctuation at its ends", "<<" + troubadour + ">>",
         "Seen &lt;&lt; Tr0ub4dor&amp;3x &gt;&gt;, twice.", "Seen ***, twice."},
        {"named references of a password of few letters", fewLetters, "Seen T &amp; Z &lt; C &gt;&gt;&gt;&gt; here.",
         "Seen *** here."},
        {"named references without their semicolons", angles, "Password v&gtp&gtm&ltm&ltp&ampv&ampr&lt is wrong",
         "Password *** is wrong"},
        // ...numeric ones of any length, with or without ";"...
        {"numeric references with leading zeros", troubadour,
         "Password &#0000000084;&#0000000114;0ub4dor&#x000000026;3x is wrong", "Password *** is wrong"},
        {"numeric references without semicolons", troubadour,
         "Password &#84&#114&#48&#117&#98&#52&#100&#111&#114&#38&#51&#120 is wrong", "Password *** is wrong"},
        {"hexadecimal references without semicolons", troubadour,
         "Password &#x54&#x72&#x30&#x75&#x62&#x34&#x64&#x6f&#x72&#x26&#x33&#x78 is wrong", "Password *** is wrong"},
        {"a reference past the last character between letters", troubadour,
         "Password Tr0ub&#99999999999999999999999999;4dor&3x is wrong", "Password *** is wrong"},
        // ...JSON and C escapes...
        {"JSON escapes", troubadour,
         "Password \\u0054\\u0072\\u0030\\u0075\\u0062\\u0034\\u0064\\u006F\\u0072\\u0026\\u0033\\u0078 is wrong",
         "Password *** is wrong"},
        {"Python escapes", troubadour,
         "Password \\U00000054\\U00000072\\U00000030\\U00000075\\U00000062\\U00000034\\U00000064"
         "\\U0000006f\\U00000072\\U00000026\\U00000033\\U00000078 is wrong",
         "Password *** is wrong"},
        {"JavaScript escapes", troubadour,
         "Password \\u{54}\\u{72}\\u{30}\\u{75}\\u{62}\\u{34}\\u{64}\\u{6F}\\u{72}\\u{26}\\u{33}\\u{78} is wrong",
         "Password *** is wrong"},
        {"C escapes", troubadour, "Password \\x54\\x72\\x30\\x75\\x62\\x34\\x64\\x6f\\x72\\x26\\x33\\x78 is wrong",
         "Password *** is wrong"},
        // ...and accented letters as written, as references, plain, or left out.
        {"accented letters as written", accented, "Password " + accented + " is wrong", "Password *** is wrong"},
        {"accented letters as references", accented,
         "Password J&ouml;rg-&uuml;n&iuml;c&oslash;d&eacute;-Pass-42 is wrong", "Password *** is wrong"},
        {"accented letters as JSON escapes", accented,
         "Password J\\u00f6rg-\\u00FCn\\u00efc\\u00f8d\\u00e9-Pass-42 is wrong", "Password *** is wrong"},
        {"accents dropped, one letter lost", accented, "Password Jorg-unicde-Pass-42 is wrong",
         "Password *** is wrong"},
        {"accents dropped", accented, "Password JORG-UNICODE-PASS-42 is wrong", "Password *** is wrong"},
        {"accented letters left out", accented, "Password Jrg-ncd-Pass-42 is wrong", "Password *** is wrong"},
        {"a sharp s as two letters",
         "Stra\xC3\x9F"
         "e-Br\xC3\xBC"
         "cke-77",
         "Seen: Strasse-Brucke-77.", "Seen: ***."},
        {"a plain password spelled with accents", troubadour,
         "Password Tr0\xC3\xBB"
         "b4d\xC3\xB4r&3x is wrong",
         "Password *** is wrong"},
        // An accented word of the host's own stays beside a hidden echo.
        {"an accented word after the echo", troubadour, "Le mot de passe Tr0ub4dor&3x \xC3\xA9tait trop court.",
         "Le mot de passe *** \xC3\xA9tait trop court."},
        {"an accented letter inside the echo, an accented word after it", troubadour,
         "Le mot de passe Tr0u\xC3\xA9"
         "b4dor&3x \xC3\xA9tait trop court.",
         "Le mot de passe *** \xC3\xA9tait trop court."},
        // Ordinary reasons with accents, and ordinary reasons for such a password, stay.
        {"an ordinary reason with accents", accented, "Le mot de passe est trop commun, \xC3\xA9vitez-le.",
         "Le mot de passe est trop commun, \xC3\xA9vitez-le."},
        {"an ordinary reason in German", accented, "Das Passwort ist zu schwach. Bitte w\xC3\xA4hlen Sie ein anderes.",
         "Das Passwort ist zu schwach. Bitte w\xC3\xA4hlen Sie ein anderes."},
        {"the launcher's own rule, for an accented password", accented, "Password must be 12-128 characters.",
         "Password must be 12-128 characters."},
        {"references in an ordinary reason", troubadour, "Use letters &amp; digits &lt;&#8203;here&gt; \\u00e9 &#169;",
         "Use letters &amp; digits &lt;&#8203;here&gt; \\u00e9 &#169;"},
    };
    // Every row runs even after an earlier one fails, since EXPECT_EQ does not stop the test.
    for (const Row& row : rows) {
        // Tags any failure below with the row's name, as all rows share one TEST.
        SCOPED_TRACE(row.name);
        // The text comes first and the password second, matching the header's parameter order.
        const std::string shown = HidePasswordEchoes(row.text, row.password);
        EXPECT_EQ(shown, row.shown);
        // What is left holds no echo either: hiding again changes nothing.
        EXPECT_EQ(HidePasswordEchoes(shown, row.password), shown);
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
