/*
 * Checks the argument helpers over tables of argv vectors, covering exact matching, skipping
 * element 0, null entries, and where a returned view points.
 */
#include "core/arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace Gloamvale::Core {
namespace {

// Owns the vector, so the pointer array outlives each call. Null entries count toward argc.
struct Args {
    explicit Args(std::vector<const char*> values) : argv(std::move(values)) {}
    int argc() const { return static_cast<int>(argv.size()); }
    const char* const* data() const { return argv.data(); }
    std::vector<const char*> argv;
};

TEST(HasArgument, MatchesOnlyExactArgumentsAfterTheProgramName) {
    struct Case {
        std::vector<const char*> argv;
        const char* name;
        bool expected;
    } cases[] = {
        {{"prog"}, "--smoke", false},
        {{"--smoke"}, "--smoke", false},  // element 0 is the program path
        {{"prog", "--smoke"}, "--smoke", true},
        {{"prog", "--x", "--smoke"}, "--smoke", true},
        {{"prog", "--Smoke"}, "--smoke", false},
        {{"prog", "--smoke=1"}, "--smoke", false},
        {{"prog", "--smok"}, "--smoke", false},
        {{"prog", nullptr, "--smoke"}, "--smoke", true},
        {{"prog", nullptr}, "--smoke", false},
    };
    for (const Case& c : cases) {
        const Args args(c.argv);
        EXPECT_EQ(HasArgument(args.argc(), args.data(), c.name), c.expected)
            << "argc=" << args.argc() << " name=" << c.name;
    }
    // A null argv returns false before any element is read, whatever argc says.
    EXPECT_FALSE(HasArgument(3, nullptr, "--smoke"));
}

TEST(GetOptionValue, TakesTheArgumentAfterTheFirstMatchThatIsNotLast) {
    struct Case {
        std::vector<const char*> argv;
        // The table pins these rules. The first match wins even if its value is another "--url". A
        // trailing "--url" yields nothing. A null after a match yields nothing, even with entries
        // after it. An empty string is a present value.
        const char* expected;  // nullptr: empty view
    } cases[] = {
        {{"prog", "--url", "a", "--url", "b"}, "a"}, {{"prog", "--url"}, nullptr}, {{"prog", "x", "--url"}, nullptr},
        {{"prog", "--url", "--url"}, "--url"},       {{"prog", "--url", ""}, ""},  {{"prog", "--URL", "a"}, nullptr},
        {{"prog", "--url", nullptr, "x"}, nullptr},  {{"prog"}, nullptr},
    };
    for (const Case& c : cases) {
        const Args args(c.argv);
        const std::string_view value = GetOptionValue(args.argc(), args.data(), "--url");
        // Checking for null data tells an absent value apart from the present empty string in the
        // {"prog", "--url", ""} case.
        if (c.expected == nullptr) {
            EXPECT_TRUE(value.empty());
            EXPECT_EQ(value.data(), nullptr);
        } else {
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST(GetOptionValue, ViewPointsIntoTheArgumentVector) {
    const char* value = "payload";
    const Args args({"prog", "--file", value});
    // Equal pointers show the view refers to the caller's own string.
    EXPECT_EQ(GetOptionValue(args.argc(), args.data(), "--file").data(), value);
}

}  // namespace
}  // namespace Gloamvale::Core
