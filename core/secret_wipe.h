#pragma once

#include <string>

// Passwords and tokens are overwritten before their memory is let go, so that
// neither a core dump nor a later owner of that memory finds them.
namespace Gloamvale::Core {

// Overwrites the string's whole buffer (its capacity, not only its length)
// and leaves it empty.
void WipeSecret(std::string& text);

}  // namespace Gloamvale::Core
