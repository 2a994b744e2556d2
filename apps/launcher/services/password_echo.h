#pragma once

#include <string>
#include <string_view>

#include "apps/launcher/services/password_echo_text.h"

// Where a text of the account service repeats the password the player just
// submitted, as the window would draw it, and that text with only those
// stretches hidden.
//
// Both texts are compared as the player reads them on screen: character
// references (named ones such as "&lt;" and "&eacute;", numeric ones of any
// length, each with or without its ";"), percent escapes and "\u0054",
// "\U00000054", "\u{54}" or "\x54" escapes decoded; ASCII letters folded to lower case; blanks and
// punctuation dropped. They are read in two forms, and an echo in either
// counts: as the window draws them (Platform::IsDrawnTextByte: a zero-width
// space, a soft hyphen, a no-break space or an accented letter between the
// letters hides nothing), and with each accented Latin letter read as the
// plain letters it is taken for ("é" as "e", "ß" as "ss"), so that a host
// that drops the accents shows no more. A password with fewer than four
// letters and digits keeps its punctuation in the comparison (only "*", the
// mark's own byte, never counts); a longer one's punctuation next to an echo
// goes with it.
//
// An echo is the whole password, or a stretch of it at least half its length
// and at least four bytes long, eight bytes always being enough (a password
// of four bytes or less counts only whole). A stretch that is one word of the
// password (a run of at most eight letters, such as "Password" in
// "Password123!") written plainly is the service's own word, not an echo.
namespace Gloamvale::Launcher {

// The text with every echoed stretch, and what lies between its letters,
// replaced by kPasswordEchoMark; the rest of the text stays as it came. The
// result holds no echo either: a stretch that the mark's removal would join
// is hidden too. Linear in the text's length.
std::string HidePasswordEchoes(std::string_view text, std::string_view password);

}  // namespace Gloamvale::Launcher
