/*
 * Maps log level and category values to their names by indexing fixed tables, with a fallback for
 * any value outside a table.
 */
#include "core/log_types.h"

#include <array>

namespace Gloamvale::Core {
namespace {

constexpr std::array<std::string_view, 6> kLevelNames{
    "Trace", "Debug", "Info", "Warning", "Error", "Critical",
};

// Order follows LogCategory's numbers, since each value is the index of its name.
constexpr std::array<std::string_view, 16> kCategoryNames{
    "Core",   "Build",      "Platform", "Renderer", "Audio",    "Input",    "Assets", "Packages",
    "Config", "Simulation", "Network",  "Server",   "Launcher", "Security", "Tools",  "Tests",
};

// A negative or past-the-end value, as a cast from an out-of-range integer can give, returns the
// fallback and never indexes the table.
template <std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& table, std::int32_t value, std::string_view fallback) {
    if (value < 0 || static_cast<std::size_t>(value) >= table.size()) {
        return fallback;
    }
    return table[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view LogLevelName(LogLevel level) { return NameOf(kLevelNames, static_cast<std::int32_t>(level), "Info"); }

std::string_view LogCategoryName(LogCategory category) {
    return NameOf(kCategoryNames, static_cast<std::int32_t>(category), "Unknown");
}

}  // namespace Gloamvale::Core
