#pragma once

#include <type_traits>
#include <utility>
#include <variant>

// What one step of a longer transaction gives back: the value the next step
// needs, or why the transaction stops here. The transaction then reads as
// its steps:
//
//   auto plan = PlanDownload(...);
//   if (!plan) {
//       return End(plan.failure());
//   }
namespace Gloamvale::Core {

// The failure side, wrapped so that a value and a failure of one type (a path
// text and an error text, say) cannot be taken for each other. A transaction
// whose result carries a status word (core/status_result.h) stops with its
// StepFailure<Status>; a step that hands nothing on returns StepOutcome.
template <typename Failure>
struct FailedStep {
    Failure why;
};

template <typename Failure>
FailedStep<std::decay_t<Failure>> StepFailed(Failure&& why) {
    return {std::forward<Failure>(why)};
}

// The value of a step that hands nothing on.
struct StepDone {};

template <typename Value, typename Failure>
class [[nodiscard]] StepResult {
public:
    StepResult(Value value) : outcome_(std::in_place_index<0>, std::move(value)) {}
    template <typename Other>
    StepResult(FailedStep<Other> failure) : outcome_(std::in_place_index<1>, std::move(failure.why)) {}

    explicit operator bool() const { return outcome_.index() == 0; }

    Value& operator*() { return std::get<0>(outcome_); }
    const Value& operator*() const { return std::get<0>(outcome_); }
    Value* operator->() { return &std::get<0>(outcome_); }
    const Value* operator->() const { return &std::get<0>(outcome_); }

    Failure& failure() { return std::get<1>(outcome_); }
    const Failure& failure() const { return std::get<1>(outcome_); }

private:
    std::variant<Value, Failure> outcome_;
};

}  // namespace Gloamvale::Core
