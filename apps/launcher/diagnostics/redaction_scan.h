#pragma once

// How the redaction's rules read the view (every read counted), what a rule
// finds, and what the rules of one pass remember about the view.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/launcher/diagnostics/redaction_view.h"
#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {

inline bool IsWordChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '_'; }

// The C locale's white space.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

inline bool IsBlankOnLine(char c) { return IsSpace(c) && !IsLineEnd(c); }

// What a rule reads the view through: every read is counted for the rule.
struct Scan {
    const View& view;
    std::size_t* visits;

    std::size_t size() const { return view.chars.size(); }
    char operator[](std::size_t i) const {
        ++*visits;
        return view.chars[i];
    }
    std::uint8_t Depth(std::size_t i) const { return view.depth[i]; }
    // In which round of percent decoding the unit was decoded; 0 as written.
    std::uint8_t Level(std::size_t i) const { return view.level[i]; }
    // The unit is its character as written, no escape.
    bool Literal(std::size_t i) const { return view.origin[i + 1] - view.origin[i] == 1; }
    // The last character the unit is written with ("0" of "\u0020").
    char WrittenLast(std::size_t i) const {
        ++*visits;
        return view.text[view.origin[i + 1] - 1];
    }
    // Units a rule has read already.
    std::string_view Slice(std::size_t begin, std::size_t end) const {
        return std::string_view(view.chars).substr(begin, end - begin);
    }
};

// True when `word` (lowercase) stands at `pos` in any letter case.
bool HasWordAt(const Scan& s, std::size_t pos, std::string_view word);

// The exact bytes of `word` at `pos`.
bool HasTextAt(const Scan& s, std::size_t pos, std::string_view word);

bool HasWord(std::string_view text, std::string_view word);

// The unit at `i`, written with an escape, is text of a value to a reader who
// decodes none: a percent escape ("%20") or a character code ("\u0020"); a
// JSON line end or tab ("\n", "\t") ends a value as what it stands for does.
bool WrittenAsText(const Scan& s, std::size_t i);

// A blank on its line at `i` to a reader who decodes no escape but a JSON
// tab: written as such or as "\t", no "%20" or "\u0020".
bool BlankAsWritten(const Scan& s, std::size_t i);

// The letter of a JSON escape such as \n or \t stands at `pos`.
bool IsEscapeLetterAt(const Scan& s, std::size_t pos);

// A match replaces the units [begin, end) with its pass's marker; the units
// from where the rule began up to `begin` are kept.
struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    // The marker stands where a JSON member's value stood: it is written as
    // a string, in quotes of this depth, so that the document still loads.
    std::optional<std::uint8_t> quotedMarker;
    // The unit at `end` is the quote that closes the value: the backslashes
    // it was written with before its own escape belong to the value.
    bool closedByQuote = false;
};

// What a rule found at a position: a match, or else the first position at
// which it could find one (it has looked at the units before it).
struct Look {
    std::optional<Match> match;
    std::size_t resumeAt = 0;
};

inline Look Found(std::size_t begin, std::size_t end) { return {Match{begin, end}, end}; }

inline Look Found(const Match& match) { return {match, match.end}; }

inline Look NoneBefore(std::size_t resumeAt) { return {std::nullopt, resumeAt}; }

// The strings open after a quote of depth `depth` where `open` were open: a
// quote at the depth of the innermost open string, or shallower, closes it
// (and every string inside it); one just deeper opens a string; a deeper one
// stands in no string of this text and changes nothing.
std::uint8_t AfterQuote(std::uint8_t open, std::uint8_t depth);

// The quote of depth `depth` as JSON writes it: 2^depth - 1 backslashes and
// the quote.
std::string QuoteForm(std::uint8_t depth);

// From any unit in [from, stop) an unquoted value's word, read one way,
// runs to `stop`; no opening bracket stands there, and a closing one only
// when `closes`. When no quote or "&" stands there either (`plain`), a word
// read any way runs over them. The units in [trimmed, stop) are marks that
// close a field, which a word that opened no bracket and ends among them is
// trimmed of.
struct WordRead {
    std::size_t from = 1;
    std::size_t stop = 0;
    std::size_t trimmed = 0;
    bool plain = false;
    bool closes = false;
};

// What the rules of one pass remember about the view, so that a search that
// failed once is not repeated from a later start.
struct PassMemory {
    // How many strings, one inside the other (JSON written inside a JSON
    // string), are open where the rule begins; 0 outside any string.
    std::uint8_t openStrings = 0;
    // Where the text after the last match begins: a key may begin there
    // whatever the replaced text ended with.
    std::size_t afterMatch = 0;
    // From a position in [quoteSearchFrom, quoteSearchTo) the next quote of
    // any depth on the line is at quoteSearchTo, when quoteFound.
    std::size_t quoteSearchFrom = 0;
    std::size_t quoteSearchTo = 0;
    bool quoteFound = false;
    // No quote of depth at most d stands in [unclosedFrom[d], unclosedTo[d]),
    // up to the end of a line.
    std::array<std::size_t, 256> unclosedFrom{};
    std::array<std::size_t, 256> unclosedTo{};
    // A single-quoted value that opened in [from, to) does not close on its line.
    std::size_t unclosedSingleFrom = 0;
    std::size_t unclosedSingleTo = 0;
    // A token's value in a query that begins in [queryValueFrom,
    // queryValueStop] runs up to queryValueStop; without the separators
    // before it, it ends at queryValueEnd, or where it begins if that is later.
    std::size_t queryValueFrom = 1;
    std::size_t queryValueStop = 0;
    std::size_t queryValueEnd = 0;
    // The last unquoted value's word read each way: in a string or not,
    // up to the next parameter or not (`WordReading`).
    std::array<WordRead, 4> words{};
    // From a position in (writtenLocalFrom, writtenLocalTo) a local part
    // written with an escaped "@" in it runs to writtenLocalTo, where no
    // address follows.
    std::size_t writtenLocalFrom = 0;
    std::size_t writtenLocalTo = 0;
    // No "@" from an URL authority's end up to here.
    std::size_t noAtBefore = 0;
    // The user's folders, each as written natively and with "/".
    const std::vector<std::string>* folders = nullptr;
};

inline bool IsKeyChar(char c) { return IsWordChar(c) || c == '-' || c == '.'; }

}  // namespace Gloamvale::Launcher::Redaction
