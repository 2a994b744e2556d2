#pragma once

#include <string>
#include <string_view>

// Whether a text of the account service repeats the password the player
// just submitted, in any spelling the window could draw it in.
namespace Gloamvale::Launcher {

// The text as it compares for an echo: HTML character references (&lt;,
// &amp;, &#64;, &#x40;, ...) and percent escapes decoded until none is left,
// ASCII letters folded to lower case, and white space, punctuation and other
// ASCII symbols removed. Bytes of other scripts stay as they are.
std::string NormaliseForEchoCheck(std::string_view text);

// The text holds the password or any stretch of four bytes of it, byte for
// byte or after both are normalised; a password that is shorter than that
// (as written or normalised) counts only whole.
bool EchoesPassword(std::string_view text, std::string_view password);

}  // namespace Gloamvale::Launcher
