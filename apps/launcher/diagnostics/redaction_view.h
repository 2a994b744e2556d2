#pragma once

// The text a redaction pass reads: its escapes decoded into units, each mapped
// back to where it begins in the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Gloamvale::Launcher::Redaction {

struct View {
    std::string chars;
    std::vector<std::uint8_t> depth;  // of a '"' unit: 0 plain, 1 for \", 2 for \\\", ...
    std::vector<std::uint8_t> level;  // 0 as written, n when decoded from a percent escape in round n
    std::vector<std::size_t> origin;  // where each unit begins; one more entry for the end
    std::string_view text;            // what was decoded

    void Add(char c, std::size_t from, std::uint8_t quoteDepth, std::uint8_t encoding) {
        chars += c;
        depth.push_back(quoteDepth);
        level.push_back(encoding);
        origin.push_back(from);
    }
};

// `lineEnds`: the JSON escapes \n, \r and \t become the characters they
// stand for.
View DecodeView(std::string_view text, bool lineEnds, std::size_t& visits);

}  // namespace Gloamvale::Launcher::Redaction
