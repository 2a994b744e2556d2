/*
 * The one definition of the build identity, fixed at compile time by constinit.
 */
#include "core/build_identity.h"

namespace Gloamvale::Core {

constinit const BuildIdentity kBuildIdentity{
    "Gloamvale", "0.1.0-dev", "172", "0.11.22.1", "Dev", "dev",
};

}  // namespace Gloamvale::Core
