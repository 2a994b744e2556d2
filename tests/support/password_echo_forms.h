#pragma once

#include <string>
#include <string_view>

#include "apps/launcher/services/password_echo_text.h"

// A whole text in the two forms the password echo check reads it in, for a
// plain oracle of the check: a password's form found in the form of what
// the window shows by a plain search is an echo the check missed. Built from
// the check's own decoding, so that both read a text alike; the oracle's
// strength is the plain search beside the check's stretch matching.
namespace Gloamvale::Testing {

// Decoded, letters and digits only, lower case; with accented Latin letters
// read as their plain letters when `folded`, left out (as the window draws
// them) otherwise.
inline std::string EchoCheckForm(std::string_view text, bool folded) {
    const Launcher::EchoUnits units =
        Launcher::ComparedForEchoCheck(Launcher::DecodeForEchoCheck(text), Launcher::EchoAlphabet::LettersAndDigits);
    std::string form;
    for (const Launcher::EchoUnit& unit : units) {
        if (folded || !unit.folded) {
            form += unit.c;
        }
    }
    return form;
}

// The text as the window draws it.
inline std::string NormaliseForEchoCheck(std::string_view text) { return EchoCheckForm(text, false); }

// The text with accented Latin letters read as plain ones.
inline std::string FoldedForEchoCheck(std::string_view text) { return EchoCheckForm(text, true); }

}  // namespace Gloamvale::Testing
