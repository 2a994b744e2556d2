// The identity of the launcher one build after this source tree's (173): linked
// into a second launcher, in place of core's own, for the self-update tests.
#include "core/build_identity.h"

namespace Gloamvale::Core {

constinit const BuildIdentity kBuildIdentity{
    "Gloamvale", "0.1.0-dev", "173", "0.11.22.1", "Dev", "dev",
};

}  // namespace Gloamvale::Core
