#pragma once

#include <string>
#include <string_view>

// The two text functions of a Windows command line, kept as pure functions:
// argument lists are exchanged with programs that parse them the Windows way,
// and every process argument must be valid UTF-8 before it is passed on.
namespace Gloamvale::Handoff {

// Quotes one UTF-16 argument so that the Windows command-line parser gives it
// back unchanged: always in double quotes; backslashes before a quote or the
// closing quote doubled (plus one to escape an inner quote); an empty text
// becomes two quote characters.
std::u16string QuoteWindowsArgument(std::u16string_view text);

// Strict UTF-8 to UTF-16: the empty text for empty input and for any invalid
// sequence (overlong forms, surrogate code points, values above U+10FFFF,
// cut-off or stray continuation bytes). No replacement characters.
std::u16string Utf8ToWide(std::string_view text);

}  // namespace Gloamvale::Handoff
