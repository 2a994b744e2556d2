#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Checks of the word a production table gives each value of an enum, made by
// going through the enum itself instead of a copy of the table, so a value
// added to the enum is checked too.
namespace Gloamvale::Testing {

// Every value of an enum numbered from 0 without gaps, through `last`.
template <typename Enum>
std::vector<Enum> EnumValuesThrough(Enum last) {
    using Number = std::underlying_type_t<Enum>;
    std::vector<Enum> values;
    for (Number number = 0; number <= static_cast<Number>(last); ++number) {
        values.push_back(static_cast<Enum>(number));
    }
    return values;
}

// The last value of an enum whose last member is `Count` (the step enums).
template <typename Enum>
constexpr Enum EnumLast() {
    return static_cast<Enum>(static_cast<std::underlying_type_t<Enum>>(Enum::Count) - 1);
}

template <typename Enum>
std::vector<Enum> EnumValues() {
    return EnumValuesThrough(EnumLast<Enum>());
}

template <typename Enum>
struct PinnedWord {
    Enum value;
    std::string_view word;
};

// Each value through `last` has a word of its own (not empty, unlike every
// other value's); the pinned values have exactly their word, which is how a
// word that stored files, peers or callers read stays what they expect; the
// value just past `last` (a number read back from elsewhere) reads as
// `beyondLast`.
template <typename Enum, typename WordOf>
void ExpectOneWordPerValue(Enum last, WordOf wordOf, std::initializer_list<PinnedWord<Enum>> pinned,
                           std::string_view beyondLast,
                           const std::source_location caller = std::source_location::current()) {
    const testing::ScopedTrace trace(caller.file_name(), static_cast<int>(caller.line()), "words checked here");
    using Number = std::underlying_type_t<Enum>;
    std::map<std::string, Number> seen;
    for (const Enum value : EnumValuesThrough(last)) {
        const std::string word(wordOf(value));
        const auto number = static_cast<Number>(value);
        EXPECT_FALSE(word.empty()) << "value " << +number;
        const auto [earlier, fresh] = seen.emplace(word, number);
        EXPECT_TRUE(fresh) << "values " << +earlier->second << " and " << +number << " share \"" << word << "\"";
    }
    for (const PinnedWord<Enum>& pin : pinned) {
        EXPECT_LE(static_cast<Number>(pin.value), static_cast<Number>(last)) << pin.word;
        EXPECT_EQ(wordOf(pin.value), pin.word) << "value " << +static_cast<Number>(pin.value);
    }
    EXPECT_EQ(wordOf(static_cast<Enum>(static_cast<Number>(last) + 1)), beyondLast);
}

}  // namespace Gloamvale::Testing
