#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// How the password echo check reads a text: decoded as the player reads it
// on screen, then only the bytes it compares. The check and the tests' plain
// oracle of it read texts through these same steps.
namespace Gloamvale::Launcher {

// What stands in the text for each echoed stretch.
inline constexpr std::string_view kPasswordEchoMark = "***";

// One byte of a decoded text and the bytes [begin, end) of the text as it came
// that it stands for. A folded byte is a plain letter standing for an
// accented one, which the window does not draw.
struct EchoUnit {
    char c;
    bool folded;
    std::size_t begin;
    std::size_t end;
};

using EchoUnits = std::vector<EchoUnit>;

// The units may hold the password: zeroed, then emptied.
void WipeUnits(EchoUnits& units);

// The text with its character references, percent escapes and backslash
// escapes decoded; an escape of an escape is decoded again, a few rounds at
// most.
EchoUnits DecodeForEchoCheck(std::string_view text);

// Which bytes take part in the comparison, besides letters and digits.
enum class EchoAlphabet { LettersAndDigits, WithPunctuation };

// What of a decoded text is compared: the bytes the window draws, letters
// folded to lower case, blanks dropped, and punctuation only when the
// alphabet keeps it; each accented Latin letter as the folded plain letters
// a reader takes it for, other characters the window does not draw dropped.
// The mark's own byte never counts, so hiding a stretch adds nothing.
EchoUnits ComparedForEchoCheck(const EchoUnits& decoded, EchoAlphabet alphabet);

// A byte the comparison keeps only with punctuation: drawn, neither a
// letter nor a digit, a blank or the mark's own byte.
bool IsComparedPunctuation(char c);

}  // namespace Gloamvale::Launcher
