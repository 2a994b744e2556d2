/*
 * Builds the one-line status summary from a title, a status word, key=value fields and an optional
 * trailing token.
 */
#include "core/status_result.h"

namespace Gloamvale::Core {

std::string FormatStatusSummary(std::string_view title, std::string_view status,
                                std::initializer_list<SummaryField> fields, std::string_view token) {
    std::string line(title);
    line += ": ";
    line += status;
    // The first field opens the parenthesis; each later field is set off by a comma.
    const char* separator = " (";
    for (const SummaryField& field : fields) {
        line += separator;
        line += field.key;
        line += '=';
        line += field.value;
        separator = ", ";
    }
    line += ").";
    if (!token.empty()) {
        line += ' ';
        line += token;
    }
    return line;
}

}  // namespace Gloamvale::Core
