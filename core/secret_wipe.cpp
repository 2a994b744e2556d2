#include "core/secret_wipe.h"

#include <sodium.h>

namespace Gloamvale::Core {

void WipeSecret(std::string& text) {
    // The buffer holds capacity() characters and its terminator; bytes past
    // the length may still hold an older, longer value.
    sodium_memzero(text.data(), text.capacity());
    text.clear();
}

}  // namespace Gloamvale::Core
