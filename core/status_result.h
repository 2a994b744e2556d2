#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The shape every transaction result shares: a status enum numbered from 0
// with one word each, a message, and one summary line that reports it.
namespace Gloamvale::Core {

// The words of a status enum, one per value in the enum's order. A value
// outside the table (a number read back from a file or another program)
// reads as the word of `fallback`, so a report never prints garbage.
template <typename Status, std::size_t N>
struct StatusWords {
    std::array<std::string_view, N> words;
    Status fallback;

    constexpr std::string_view operator()(Status status) const {
        const auto index = static_cast<std::size_t>(status);
        return words[index < N ? index : static_cast<std::size_t>(fallback)];
    }
};

// Sets status and message on the working result and returns a copy of it, so
// a failing step ends with one `return FinishStatus(result, ..., "why");`.
template <typename Result, typename Status>
Result FinishStatus(Result& result, Status status, std::string_view message) {
    result.status = status;
    result.message = std::string(message);
    return result;
}

// What a failed step of a transaction reports. A step that passes returns
// std::nullopt, so the transaction reads as one line per step:
//   if (const auto failed = StagePendingCopy(...)) return FinishStatus(result, *failed);
template <typename Status>
struct StepFailure {
    Status status;
    std::string message;
};

template <typename Status>
using StepOutcome = std::optional<StepFailure<Status>>;

template <typename Result, typename Status>
Result FinishStatus(Result& result, const StepFailure<Status>& failure) {
    return FinishStatus(result, failure.status, failure.message);
}

inline std::string_view Word(bool value, std::string_view yes, std::string_view no) { return value ? yes : no; }

struct SummaryField {
    std::string_view key;
    std::string_view value;
};

// "<title>: <status> (<key>=<value>, ...)." followed by " <token>" when a
// token is given (the caller passes it only on success).
std::string FormatStatusSummary(std::string_view title, std::string_view status,
                                std::initializer_list<SummaryField> fields, std::string_view token);

}  // namespace Gloamvale::Core
