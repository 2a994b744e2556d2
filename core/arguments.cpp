/*
 * Exact, case-sensitive lookups of flags and option values in argv, always skipping element 0.
 * Null entries never match.
 */
#include "core/arguments.h"

namespace Gloamvale::Core {

bool HasArgument(int argc, const char* const* argv, std::string_view name) {
    if (argv == nullptr) {
        return false;
    }
    // The loop starts at 1, so the program path is never compared.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]) == name) {
            return true;
        }
    }
    return false;
}

std::string_view GetOptionValue(int argc, const char* const* argv, std::string_view name) {
    if (argv == nullptr) {
        return {};
    }
    // Stopping at argc - 1 keeps argv[i + 1] in range. A match in the last slot is never seen: for
    // {"prog", "--url"}, argc is 2 and the loop does not run.
    for (int i = 1; i < argc - 1; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]) == name) {
            // The first match decides the result even when the entry after it is null; the search
            // does not go on to later matches.
            return argv[i + 1] != nullptr ? std::string_view(argv[i + 1]) : std::string_view{};
        }
    }
    return {};
}

}  // namespace Gloamvale::Core
