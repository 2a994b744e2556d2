/*
 * Checks that WipeSecret zeroes a string's whole allocated buffer in place, including older bytes
 * left past a shortened length, and leaves the string empty.
 */
#include "core/secret_wipe.h"

#include <gtest/gtest.h>

#include <string>

namespace Gloamvale::Core {
namespace {

TEST(SecretWipeTest, OverwritesTheWholeBufferAndEmptiesTheText) {
    for (const std::size_t length : {std::size_t{5}, std::size_t{200}}) {
        SCOPED_TRACE(length);
        std::string secret(length, 'p');
        secret.resize(2);  // the older bytes stay in the buffer past the length
        const char* buffer = secret.data();
        const std::size_t capacity = secret.capacity();
        WipeSecret(secret);
        EXPECT_TRUE(secret.empty());
        EXPECT_EQ(secret.data(), buffer) << "wiped in place, not reallocated";
        // Reads through the saved pointer up to the old capacity, so bytes past the new length of
        // 2 are checked too.
        for (std::size_t i = 0; i < capacity; ++i) {
            ASSERT_EQ(buffer[i], '\0') << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace Gloamvale::Core
